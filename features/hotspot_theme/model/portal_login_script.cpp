/*
 * Builds the browser script of the login page from one raw text: the default mode is put into it,
 * then blank and comment lines are dropped. In the browser, page load and each submit first ask
 * the router's lock file. A lock time replaces both stages with a countdown; otherwise the choice
 * or form appears, or the login is sent. qmBusy and the disabled button block a second submit from
 * qmHold until qmRelease, which runs on a found lock, after 15 seconds or on the next pageshow.
 * The login goes out through the "sendin" form when the page has one, else through the "login"
 * form itself.
 */
#include "features/hotspot_theme/model/portal_login_script.h"

#include <QStringList>

namespace qm::portal_login_script_detail {
namespace {

// Runs in the customer's browser on the router's login page. The Myanmar
// texts are page data; the \u escapes go to the page as they stand.
const char* const kScript = R"JS(<script src="/md5.js"></script>
<script>
var qmMode = "";
var qmBusy = false;
var qmConnectLabel = null;
var qmHoldTimer = null;
var qmMac = "$(mac)";

// Myanmar digits become ASCII digits; blanks and zero-width marks go; case stays.
function qmCleanCode(text) {
    var out = "";
    for (var i = 0; i < text.length; i++) {
        var c = text.charAt(i);
        var k = text.charCodeAt(i);
        if (k >= 0x1040 && k <= 0x1049) {
            out += String.fromCharCode(48 + k - 0x1040);
        } else if (!(/\s/.test(c) || k === 0x200B || k === 0x200C || k === 0x200D || k === 0xFEFF)) {
            out += c;
        }
    }
    return out;
}

function qmConnectButton() {
    var f = document.forms["login"];
    return f ? f.getElementsByTagName("button")[0] : null;
}

function qmHold() {
    qmBusy = true;
    var b = qmConnectButton();
    if (b) {
        if (qmConnectLabel === null) qmConnectLabel = b.innerHTML;
        b.disabled = true;
        b.style.fontSize = "14px";
        b.style.lineHeight = "1.2";
        b.innerHTML = "Connecting...<br>\u1001\u103B\u102D\u1010\u103A\u1006\u1000\u103A\u1014\u1031\u101E\u100A\u103A...";
    }
    if (qmHoldTimer) clearTimeout(qmHoldTimer);
    qmHoldTimer = setTimeout(function () {
        qmHoldTimer = null;
        qmRelease();
        qmLockFetch(function (until) {
            if (until) qmShowLock(until);
        });
    }, 15000);
}

function qmRelease() {
    qmBusy = false;
    if (qmHoldTimer) {
        clearTimeout(qmHoldTimer);
        qmHoldTimer = null;
    }
    var b = qmConnectButton();
    if (b) {
        b.disabled = false;
        b.style.fontSize = "";
        b.style.lineHeight = "";
        if (qmConnectLabel !== null) b.innerHTML = qmConnectLabel;
    }
}

// The router's lock file decides: one time in it is a lock; anything else,
// no answer in 3 s or no valid MAC is none.
function qmLockFetch(done) {
    var mac = String(qmMac).replace(/:/g, "").toUpperCase();
    if (!/^[0-9A-F]{12}$/.test(mac)) {
        done(null);
        return;
    }
    var answered = false;
    var answer = function (until) {
        if (answered) return;
        answered = true;
        clearTimeout(timer);
        done(until);
    };
    var timer = setTimeout(function () { answer(null); }, 3000);
    try {
        var x = new XMLHttpRequest();
        x.onreadystatechange = function () {
            if (x.readyState !== 4) return;
            var t = x.status === 200 ? String(x.responseText).trim() : "";
            answer(/^\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}$/.test(t) ? t : null);
        };
        x.open("GET", "qm-lock-" + mac + ".txt?t=" + Date.now(), true);
        x.send();
    } catch (e) {
        answer(null);
    }
}

function qmShowLock(until) {
    var opt = document.getElementById("optionStage");
    var form = document.getElementById("formStage");
    if (opt) opt.style.display = "none";
    if (form) form.style.display = "none";
    if (document.getElementById("qmLock")) return;
    var hm = until.substring(11, 16);
    var box = document.createElement("div");
    box.className = "alert alert-danger";
    box.id = "qmLock";
    box.innerHTML = "You entered a wrong code 10 times. Try again after " + hm + "." + "<br>" +
        "ကုဒ်မှား ၁၀ ကြိမ် ရိုက်ခဲ့သဖြင့် " + hm + " နောက်မှ ထပ်ကြိုးစားပါ။" + "<br>" + "<b id=\"qmLockLeft\"></b>";
    var anchor = opt || form;
    if (anchor && anchor.parentNode) anchor.parentNode.insertBefore(box, anchor);
    var end = new Date(until.substring(0, 10) + "T" + until.substring(11, 19)).getTime();
    var tick = function () {
        var cell = document.getElementById("qmLockLeft");
        var left = Math.floor((end - Date.now()) / 1000);
        if (!(left > 0)) {
            if (cell) cell.innerHTML = "";
            clearInterval(ticker);
            return;
        }
        var h = Math.floor(left / 3600);
        var m = Math.floor((left % 3600) / 60);
        var s = left % 60;
        var text = (h > 0 ? h + ":" + (m < 10 ? "0" : "") + m : "" + m) + ":" + (s < 10 ? "0" : "") + s;
        if (cell) cell.textContent = text;
    };
    var ticker = setInterval(tick, 1000);
    tick();
    var poll = setInterval(function () {
        qmLockFetch(function (still) {
            if (still) return;
            clearInterval(poll);
            window.location.href = window.location.href.split("#")[0];
        });
    }, 20000);
}

function doLogin(event) {
    if (event && event.preventDefault) event.preventDefault();
    qmSubmit();
    return false;
}

function qmSubmit() {
    if (qmBusy) return;
    var f = document.forms["login"];
    if (!f) return;
    var user = f.username.value;
    if (qmMode === "code") {
        user = qmCleanCode(user);
        f.username.value = user;
        if (!user) return;
    }
    var pass = f.password ? f.password.value : "";
    qmHold();
    qmLockFetch(function (until) {
        if (until) {
            qmRelease();
            qmShowLock(until);
            return;
        }
        var s = document.forms["sendin"];
        if (s) {
            s.username.value = user;
            s.password.value = typeof hexMD5 === "function" ? hexMD5('$(chap-id)' + pass + '$(chap-challenge)') : pass;
            s.submit();
        } else {
            if (f.password) f.password.value = pass;
            f.submit();
        }
    });
}

window.addEventListener("pageshow", function () { qmRelease(); });

document.addEventListener("DOMContentLoaded", function () {
    var optionStage = document.getElementById("optionStage");
    var formStage = document.getElementById("formStage");
    var btnCode = document.getElementById("btnCode");
    var btnAccount = document.getElementById("btnAccount");
    var btnBack = document.getElementById("btnBack");
    var usernameField = document.getElementById("usernameField");
    var passwordField = document.getElementById("passwordField");
    var defaultMode = "{{MODE}}";
    var err = document.getElementsByClassName("alert-danger")[0];
    if (err) {
        var said = err.innerHTML.trim().toLowerCase();
        if (said.indexOf("host is removed") >= 0 || said.indexOf("no chap for http-chap login method") >= 0) {
            err.innerHTML = "Please try again.|\u1011\u1015\u103A\u1000\u103C\u102D\u102F\u1038\u1005\u102C\u1038\u1015\u102B\u104B";
        }
        if (err.innerHTML.indexOf("|") >= 0) err.innerHTML = err.innerHTML.split("|").join("<br>");
    }
    var showForm = function (mode) {
        qmMode = mode;
        if (optionStage) optionStage.style.display = "none";
        if (formStage) formStage.style.display = "block";
        if (usernameField) usernameField.value = "";
        if (passwordField) passwordField.value = "";
        if (mode === "code") {
            if (usernameField) usernameField.placeholder = "Enter Voucher Code";
            if (passwordField) {
                passwordField.style.display = "none";
                passwordField.required = false;
            }
        } else {
            if (usernameField) usernameField.placeholder = "Username";
            if (passwordField) {
                passwordField.style.display = "block";
                passwordField.required = true;
            }
        }
    };
    if (btnCode) btnCode.addEventListener("click", function () { showForm("code"); });
    if (btnAccount) btnAccount.addEventListener("click", function () { showForm("account"); });
    if (btnBack) {
        btnBack.addEventListener("click", function (e) {
            e.preventDefault();
            if (formStage) formStage.style.display = "none";
            if (optionStage) optionStage.style.display = "flex";
        });
    }
    if (optionStage) optionStage.style.display = "none";
    qmLockFetch(function (until) {
        if (until) {
            qmShowLock(until);
            return;
        }
        if (optionStage) optionStage.style.display = "flex";
        if (defaultMode === "code" || defaultMode === "account") {
            showForm(defaultMode);
            if (btnBack) btnBack.style.display = "none";
        }
    });
});
</script>
)JS";

} // namespace
} // namespace qm::portal_login_script_detail

namespace qm {

// Works on lines, with no knowledge of JavaScript syntax. For example, "  a();", an empty line, "
// // note" and "  b(); // end" become "a();" and "b(); // end", since a comment after code stays.
// Text given to it must not hold a string or template that spans lines, because indentation inside
// it would be lost and a line in it that begins with "//" would vanish.
QString compactScript(const QString& text) {
    QString out;
    // The split keeps empty parts, so text that ends in a line break yields a last empty part; the
    // blank check below drops it and no extra line break is added at the end.
    for (const QString& raw : text.split(QLatin1Char('\n'))) {
        // Trimming comes before the tests so that an indented comment is recognised by its first
        // two characters; it also takes off the carriage return of a CRLF line.
        const QString line = raw.trimmed();
        // Both slashes must open the line: a line that starts with a regular expression such as
        // "/^a/" stays, and so does one with "//" further in.
        if (line.isEmpty() || line.startsWith(QLatin1String("//"))) continue;
        out += line;
        // The line break has to stay. Joined into one line, a comment kept after code would
        // swallow all that follows it, and statements that rely on the line end instead of a
        // semicolon would run together.
        out += QLatin1Char('\n');
    }
    // Empty input, or input of only blank and comment lines, gives an empty string; otherwise the
    // result ends in exactly one line break.
    return out;
}

// With "code" or "account" the page opens that form once no lock is found and hides the back
// button, so the customer can't reach the choice. Any other value, "Code" included because the
// comparison is case-sensitive, leaves the two buttons for the customer to choose from.
QString portalLoginScript(const QString& defaultMode) {
    // The value lands between double quotes in the script, so only these two fixed words get
    // through; a quote or line break in another value would otherwise end the string early and
    // stop the whole script from parsing.
    const QString mode =
        defaultMode == QLatin1String("code") || defaultMode == QLatin1String("account") ? defaultMode : QString();
    // The text is read as UTF-8 because it holds Myanmar letters directly beside the escapes. The
    // script cuts the lock time by position: from a time part of 14:35:00 it shows 14:35, and the
    // browser reads the full value as its own local time. With 3725 seconds left the countdown
    // shows 1:02:05, with 65 it shows 1:05. Reaching zero only clears the countdown; the page
    // reloads when the 20-second poll finds no lock.
    QString script = QString::fromUtf8(portal_login_script_detail::kScript);
    // Only the mode marker is filled in here. The "$(...)" variables pass through untouched, for
    // the router to fill in when it serves the page.
    script.replace(QStringLiteral("{{MODE}}"), mode);
    return compactScript(script);
}

} // namespace qm
