/* MD5 (RFC 1321) for the hotspot's CHAP login: hexMD5(text) gives the digest
   of the text's character codes (0..255) as 32 lower-case hex digits. */
(function (root) {
  var S = [7, 12, 17, 22, 5, 9, 14, 20, 4, 11, 16, 23, 6, 10, 15, 21];
  var K = [];
  for (var i = 0; i < 64; i++) K[i] = Math.floor(Math.abs(Math.sin(i + 1)) * 4294967296) | 0;
  function add(a, b) { return (a + b) | 0; }
  function rol(x, n) { return (x << n) | (x >>> (32 - n)); }
  function digest(bytes) {
    var n = bytes.length;
    var words = [];
    for (var j = 0; j < n; j++) words[j >> 2] |= (bytes[j] & 255) << ((j % 4) * 8);
    words[n >> 2] |= 0x80 << ((n % 4) * 8);
    var total = (((n + 8) >> 6) + 1) * 16;
    for (var z = words.length; z < total; z++) words[z] = words[z] | 0;
    words[total - 2] = n * 8;
    var h0 = 0x67452301, h1 = 0xefcdab89 | 0, h2 = 0x98badcfe | 0, h3 = 0x10325476;
    for (var b = 0; b < total; b += 16) {
      var a = h0, bb = h1, c = h2, d = h3;
      for (var r = 0; r < 64; r++) {
        var f, g, q = r >> 4;
        if (q === 0) { f = (bb & c) | (~bb & d); g = r; }
        else if (q === 1) { f = (d & bb) | (~d & c); g = (5 * r + 1) % 16; }
        else if (q === 2) { f = bb ^ c ^ d; g = (3 * r + 5) % 16; }
        else { f = c ^ (bb | ~d); g = (7 * r) % 16; }
        var t = d; d = c; c = bb;
        bb = add(bb, rol(add(add(a, f), add(K[r], words[b + g] | 0)), S[q * 4 + (r % 4)]));
        a = t;
      }
      h0 = add(h0, a); h1 = add(h1, bb); h2 = add(h2, c); h3 = add(h3, d);
    }
    var out = "";
    [h0, h1, h2, h3].forEach(function (h) {
      for (var k = 0; k < 4; k++) out += ("0" + ((h >>> (k * 8)) & 255).toString(16)).slice(-2);
    });
    return out;
  }
  root.hexMD5 = function (text) {
    var bytes = [];
    for (var i = 0; i < text.length; i++) bytes.push(text.charCodeAt(i) & 255);
    return digest(bytes);
  };
})(this);
