#include "core/scripts/voucher_expiry_script.h"

#include "core/scripts/voucher_marker.h"
#include "core/utils/routeros_quote.h"

namespace qm {

namespace voucher_expiry_detail {
namespace {

// %DOMAIN% is the voucher marker domain, %NAME% the script and scheduler name.
constexpr const char* kSource = R"ROS(# Quillmeade voucher expiry qm-vexp-v1
# Ends every hotspot session, then removes every voucher (no password, batch marker in its e-mail).
:local removed 0
:local online 0
:foreach s in=[/ip hotspot active find] do={
  :do { /ip hotspot active remove $s; :set online ($online + 1) } on-error={}
}
:foreach u in=[/ip hotspot user find password=""] do={
  # read again just before the removal: a user given a password since the listing is an account and stays
  :local em [:tostr [/ip hotspot user get $u email]]
  :local pw [:tostr [/ip hotspot user get $u password]]
  :if (([:len $pw] = 0) && ([:pick $em 0 6] = "batch_") && ([:typeof [:find $em "@%DOMAIN%"]] = "num")) do={
    :do { /ip hotspot user remove $u; :set removed ($removed + 1) } on-error={}
  }
}
:log info ("Quillmeade: voucher expiry fired - " . $removed . " voucher(s) removed, " . $online . " session(s) ended")
# Runs once: without its scheduler a later reading finds no expiry set.
:do { /system scheduler remove [find name="%NAME%"] } on-error={}
)ROS";

} // namespace
} // namespace voucher_expiry_detail

QString voucherExpiryScriptSource() {
    QString s = QString::fromUtf8(voucher_expiry_detail::kSource);
    s.replace(QStringLiteral("%DOMAIN%"), rosEscape(QLatin1String(kVoucherMarkerDomain)));
    s.replace(QStringLiteral("%NAME%"), rosEscape(QLatin1String(kVoucherExpiryName)));
    return s;
}

} // namespace qm
