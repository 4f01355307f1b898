#pragma once
// Sending one plain-text e-mail. The user's settings (smtp.json) are read on
// every call: with e-mail switched off, or a recipient without an at sign,
// nothing is sent and the call succeeds. A stored application password
// selects SMTPS submission through curl (implicit TLS, port 465); without one
// the mail goes as JSON to the installation's HTTPS e-mail relay
// (mail_service.hpp). Blocks until curl has finished; safe on any thread.
//
// Header injection is impossible: a sender, recipient or subject holding a
// control character (CR and LF among them) is refused, and the body's line
// ends are all made CR LF (a lone CR too).
#include <string>
#include <string_view>

#include "account/mail_service.hpp"
#include "account/records.hpp"
#include "core/error.hpp"

namespace quarno::account {

// The way a mail would leave with these settings: SMTPS when an application
// password is stored, else the relay when mail_service.json names one, else
// none. Out of the box there is no relay, so nothing can be sent until one of
// the two is set.
enum class MailRoute { smtps, relay, none };
MailRoute mail_route(const SmtpConfig& config, const MailService& service);
MailRoute current_mail_route();  // reads smtp.json and mail_service.json

// What the user is told when no route is configured: what to set and where,
// both files of the data folder (mail_service.json named with its path, the
// SMTP password in smtp.json beside it); the window has no field for either.
std::string no_mail_service_text();

// With e-mail switched off, or a recipient without an at sign, nothing is
// sent and the call succeeds; with no route configured nothing is tried and
// the call fails with no_mail_service_text().
Status send_mail(std::string_view to, std::string_view subject, std::string_view body);

// The parts of a message, exposed for tests.
bool has_control_chars(std::string_view text);  // C0 controls, DEL and the C1 range
std::string encode_subject(std::string_view subject);  // one RFC 2047 B-encoded word
std::string crlf_body(std::string_view body);
std::string smtps_message(std::string_view sender, std::string_view to, std::string_view subject, std::string_view body);
std::string relay_json(std::string_view to, std::string_view subject, std::string_view body);

}  // namespace quarno::account
