// Listens for MNDP announcements on one address (argv[2], port 5678) and
// prints the first device node-mndp reports as one JSON line, then exits.
// "started" is printed once the socket is bound. Exit 2 on a socket error,
// 3 when nothing arrived within 10 s.
'use strict';
const { NodeMndp } = require('node-mndp');

const host = process.argv[2];
if (!host) {
  console.error('usage: node read.js LISTEN_ADDRESS');
  process.exit(64);
}
const reader = new NodeMndp({ host, port: 5678, version: 'udp4' });
reader.on('started', () => console.log('started'));
reader.on('deviceFound', (device) => {
  console.log(JSON.stringify(device));
  process.exit(0);
});
reader.on('error', (e) => {
  console.error(String(e));
  process.exit(2);
});
reader.start();
setTimeout(() => process.exit(3), 10000);
