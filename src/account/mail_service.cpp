/*
 * Reads the installation's mail settings and always yields a usable MailService: a failure to
 * read, parse or open the record ends in the built-in defaults.
 */
#include "account/mail_service.hpp"

#include "account/protect.hpp"
#include "account/settings_json.hpp"
#include "engine/history/config_dir.hpp"
#include "platform/private_file.hpp"

namespace quarno::account {

MailService load_mail_service() {
    const MailService defaults;
    const auto dir = engine::config_dir();
    auto text = platform::read_file_whole(dir / kMailServiceFile);
    if (!text) return defaults;
    auto value = parse_strict(*text);
    if (!value) return defaults;
    auto reader = RecordReader::open(*value, "struct MailService", {"smtp_host", "relay_url", "relay_key", "default_sender"});
    if (!reader) return defaults;
    auto host = reader->text_or("smtp_host", defaults.smtp_host);
    auto relay = reader->text_or("relay_url", defaults.relay_url);
    auto key = reader->text_or("relay_key", defaults.relay_key);
    auto sender = reader->text_or("default_sender", defaults.default_sender);
    // One field that fails to read discards the others too, so a bad relay_key also loses a good
    // relay_url.
    if (!host || !relay || !key || !sender) return defaults;
    // unprotect_value returns text it cannot open unchanged, which lets a key typed by hand work.
    return MailService{*host, *relay, unprotect_value(dir, *key), *sender};
}

}  // namespace quarno::account
