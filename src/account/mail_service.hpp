#pragma once
// Where the mail goes: the installation's mail settings, kept apart from the
// user's own e-mail settings (smtp.json) in "mail_service.json" in the
// application-data folder, an object with the keys
//   "smtp_host"       SMTP server, contacted as SMTPS on port 465
//   "relay_url"       base address of the HTTPS e-mail relay ("/send" is appended)
//   "relay_key"       the relay's key, sent in the X-Quarno-Key header; stored
//                     protected or, when written by hand, in the clear
//   "default_sender"  the sender used when the user stored none
// Every key is optional; a missing key, or a missing or unreadable file,
// gives the default below. Read anew on every use.
#include <string>

namespace quarno::account {

inline constexpr const char* kMailServiceFile = "mail_service.json";

struct MailService {
    std::string smtp_host = "smtp.gmail.com";
    std::string relay_url;  // no relay until one is configured
    std::string relay_key;
    std::string default_sender = "notificacoes@quarno.invalid";
};

MailService load_mail_service();

}  // namespace quarno::account
