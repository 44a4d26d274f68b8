#include "features/hotspot_theme/model/default_theme.h"

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTimeZone>

// Resources of a static library are registered by hand.
static void qmInitThemeResources() { Q_INIT_RESOURCE(quillmeade_theme); }

namespace qm::default_theme_detail {
namespace {

// The look the three fixed pages share.
const char* const kFixedStyle = R"CSS(
  body { margin: 0; min-height: 100vh; display: flex; align-items: center; justify-content: center;
         background: #ffffff; color: #343a40; font-family: "Poppins", "Segoe UI", Roboto, Helvetica, Arial, sans-serif; }
  .box { max-width: 360px; width: 100%; padding: 28px 24px; text-align: center; }
  h1 { margin: 0 0 12px; font-size: 26px; font-weight: 600; }
  table { margin: 16px auto; border-collapse: collapse; }
  td { padding: 6px 10px; text-align: left; }
  .btn { display: inline-block; padding: 12px 28px; margin-top: 12px; border: 0; border-radius: 24px; color: #ffffff;
         background: linear-gradient(135deg, #007bff, #0056b3); font-size: 16px; text-decoration: none; cursor: pointer; }
  .alert { padding: 12px; border-radius: 12px; background: #f8d7da; color: #721c24; }
  .mark { font-size: 56px; color: #28a745; }
)CSS";

QString page(const QString& title, const QString& head, const QString& body) {
    return QStringLiteral(
               "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
               "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
               "<meta http-equiv=\"pragma\" content=\"no-cache\">\n<meta http-equiv=\"expires\" content=\"-1\">\n") +
           head + QStringLiteral("<title>") + title + QStringLiteral("</title>\n<style>") + QLatin1String(kFixedStyle) +
           QStringLiteral("</style>\n</head>\n<body>\n<div class=\"box\">\n") + body +
           QStringLiteral("</div>\n</body>\n</html>\n");
}

QString htmlEscape(const QString& text) { return text.toHtmlEscaped(); }

// Logs the customer in: voucher codes go in as user name and password, CHAP
// logins hash the password with the router's challenge.
const char* const kPortalScript = R"JS(<script src="md5.js"></script>
<script>
var qmLoginMode = "{{LOGIN_MODE}}";
function qmMode(m) {
  var account = m === "account";
  document.getElementById("password").style.display = account ? "" : "none";
  document.getElementById("username").placeholder = account ? "User name" : "Voucher code";
  document.getElementById("tab-voucher").className = account ? "" : "on";
  document.getElementById("tab-account").className = account ? "on" : "";
  qmLoginMode = account ? "account" : "voucher";
}
function qmLogin() {
  var user = document.login.username.value.replace(/^\s+|\s+$/g, "");
  var pass = qmLoginMode === "account" ? document.login.password.value : user;
  $(if chap-id)
  document.sendin.username.value = user;
  document.sendin.password.value = hexMD5('$(chap-id)' + pass + '$(chap-challenge)');
  document.sendin.submit();
  return false;
  $(else)
  document.login.username.value = user;
  document.login.password.value = pass;
  return true;
  $(endif)
}
if (qmLoginMode === "voucher") document.getElementById("tabs").style.display = "none";
qmMode(qmLoginMode === "account" ? "account" : "voucher");
</script>)JS";

} // namespace
} // namespace qm::default_theme_detail

namespace qm {

using namespace default_theme_detail;

QString themeColorText(const QColor& c) {
    return QStringLiteral("#%1").arg(c.rgb() & 0xFFFFFF, 6, 16, QLatin1Char('0'));
}

QString themeAppliedText(const QDateTime& time) {
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")) + QLatin1Char('Z');
}

QJsonObject themeLookEntryOf(const HotspotThemeConfig& c) {
    QJsonObject e;
    e.insert(QStringLiteral("isCustom"), true);
    e.insert(QStringLiteral("name"), QString());
    e.insert(QStringLiteral("shopName"), c.shopName);
    e.insert(QStringLiteral("desc"), c.description);
    e.insert(QStringLiteral("fontFamily"), c.fontFamily);
    e.insert(QStringLiteral("fontSize"), c.fontSize);
    e.insert(QStringLiteral("isItalic"), c.isItalic);
    e.insert(QStringLiteral("loginMode"), c.loginMode);
    e.insert(QStringLiteral("buttonStyle"), c.buttonStyle);
    e.insert(QStringLiteral("bgColor"), themeColorText(c.backgroundColor));
    e.insert(QStringLiteral("textColor"), themeColorText(c.textColor));
    e.insert(QStringLiteral("buttonColor"), themeColorText(c.buttonColor));
    e.insert(QStringLiteral("bgGradient"), QJsonValue::Null);
    e.insert(QStringLiteral("textGradient"), QJsonValue::Null);
    e.insert(QStringLiteral("buttonGradient"), QJsonValue::Null);
    e.insert(QStringLiteral("cardOpacity"), c.cardOpacity);
    e.insert(QStringLiteral("showCard"), c.showCard);
    e.insert(QStringLiteral("bgFit"), c.backgroundFitMode);
    e.insert(QStringLiteral("showPriceList"), c.showPriceList);
    e.insert(QStringLiteral("priceListTitle"), c.priceListTitle);
    e.insert(QStringLiteral("priceRows"), QJsonArray());
    return e;
}

QByteArray themeLookBytes(const QJsonObject& entry, const QDateTime& time, std::optional<qint64> backgroundSize,
                          std::optional<qint64> logoSize) {
    QJsonObject o = entry;
    for (const char* k : {"bgBytes", "logoBytes", "bgBase64", "logoBase64"}) o.remove(QLatin1String(k));
    o.insert(QStringLiteral("theme"), QLatin1String(kThemeVersion));
    o.insert(QStringLiteral("applied"), themeAppliedText(time));
    o.insert(QStringLiteral("bgSize"),
             backgroundSize ? QJsonValue(static_cast<double>(*backgroundSize)) : QJsonValue());
    o.insert(QStringLiteral("logoSize"), logoSize ? QJsonValue(static_cast<double>(*logoSize)) : QJsonValue());
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

QString themeLookHash(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex());
}

QString themeMarkerBody(const QDateTime& time, const QString& lookHash) {
    return QLatin1String(kStatusMarkerVersion) + QStringLiteral("\ntheme=") + QLatin1String(kThemeVersion) +
           QStringLiteral("\napplied=") + themeAppliedText(time) + QStringLiteral("\nlook=") + lookHash +
           QLatin1Char('\n');
}

QByteArray DefaultThemeBuilder::asset(const QString& name) {
    static const bool registered = (qmInitThemeResources(), true);
    (void)registered;
    QFile f(QStringLiteral(":/quillmeade-theme/") + name);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return f.readAll();
}

QString DefaultThemeBuilder::generateLoginHtml(const HotspotThemeConfig& c) {
    QString html = QString::fromUtf8(asset(QStringLiteral("login.html")));
    QString script = QString::fromLatin1(kPortalScript);
    script.replace(QStringLiteral("{{LOGIN_MODE}}"), c.loginMode);
    html.replace(QStringLiteral("{{SHOP_NAME}}"), htmlEscape(c.shopName));
    html.replace(QStringLiteral("{{DESCRIPTION}}"), htmlEscape(c.description));
    html.replace(QStringLiteral("{{BG_COLOR}}"), themeColorText(c.backgroundColor));
    html.replace(QStringLiteral("{{TEXT_COLOR}}"), themeColorText(c.textColor));
    html.replace(QStringLiteral("{{BUTTON_COLOR}}"), themeColorText(c.buttonColor));
    html.replace(QStringLiteral("{{PORTAL_SCRIPT}}"), script);
    return html;
}

QString DefaultThemeBuilder::statusHtml(const HotspotThemeConfig& c, const QString& stamp) {
    const QString head = QStringLiteral(
        "$(if refresh-timeout)<meta http-equiv=\"refresh\" content=\"$(refresh-timeout-secs)\">$(endif)\n");
    return page(
        htmlEscape(c.shopName), head,
        QStringLiteral("<img src=\"img/qm-logo.png?v=") + stamp +
            QStringLiteral("\" alt=\"\" width=\"56\" height=\"56\">\n<h1>") + htmlEscape(c.shopName) +
            QStringLiteral("</h1>\n<table>\n<tr><td>Username</td><td>$(username)</td></tr>\n"
                           "<tr><td>IP</td><td>$(ip)</td></tr>\n<tr><td>Connected</td><td>$(uptime)</td></tr>\n"
                           "$(if session-time-left)<tr><td>Time left</td><td>$(session-time-left)</td></tr>$(endif)\n"
                           "<tr><td>Data used</td><td>$(bytes-out-nice) / $(bytes-in-nice)</td></tr>\n</table>\n"
                           "<form action=\"$(link-logout)\" name=\"logout\" method=\"post\">\n"
                           "<input type=\"hidden\" name=\"erase-cookie\" value=\"true\">\n"
                           "<button class=\"btn\" type=\"submit\">Log out</button>\n</form>\n"));
}

QString DefaultThemeBuilder::logoutHtml() {
    return page(
        QStringLiteral("Logged Out"), QString(),
        QStringLiteral("<h1>Logged Out</h1>\n<p>You have been disconnected.</p>\n<table>\n"
                       "<tr><td>Username</td><td>$(username)</td></tr>\n<tr><td>Duration</td><td>$(uptime)</td></tr>\n"
                       "<tr><td>Data Used</td><td>$(bytes-out-nice)</td></tr>\n</table>\n"
                       "<form action=\"$(link-login)\" name=\"login\" method=\"post\">\n"
                       "<button class=\"btn\" type=\"submit\">Log in Again</button>\n</form>\n"));
}

QString DefaultThemeBuilder::errorHtml() {
    return page(QStringLiteral("Error"), QString(),
                QStringLiteral("<h1>Oops!</h1>\n<div class=\"alert\">$(error)</div>\n"
                               "<a class=\"btn\" href=\"javascript:history.back()\">Try Again</a>\n"));
}

QString DefaultThemeBuilder::aloginHtml() {
    const QString head =
        QStringLiteral("$(if link-orig)<meta http-equiv=\"refresh\" content=\"2; url=$(link-orig)\">$(endif)\n");
    return page(QStringLiteral("Connected"), head,
                QStringLiteral("<div class=\"mark\">✔</div>\n<h1>Connected!</h1>\n<p>You can enjoy internet.</p>\n"
                               "<a class=\"btn\" href=\"$(link-status)\">Check Status</a>\n"));
}

} // namespace qm
