/*
 * Sends one plain-text mail by running curl, either as an SMTPS submission or as a JSON POST to a
 * relay. send_mail loads both settings files, lets mail_route pick the way, and hands over to
 * send_smtps or send_relay, which build their payload with smtps_message and relay_json. The
 * control-character checks sit in send_mail, so those builders insert addresses exactly as they
 * receive them. Nothing is kept between calls.
 */
#include "account/mail.hpp"

#include <sodium.h>

#include <nlohmann/json.hpp>

#include "account/mail_service.hpp"
#include "account/settings_files.hpp"
#include "core/text.hpp"
#include "engine/history/config_dir.hpp"
#include "outside/curl.hpp"

namespace quarno::account {
namespace {

constexpr const char* kRefused = "E-mail recusado: remetente, destinatário ou assunto com caracteres de controle.";

// The message reaches curl on standard input (the "-" after --upload-file), and the login goes in
// secret_options rather than among the arguments. A failure to start curl and a non-zero exit code
// give different messages; the second carries curl's own error output.
Status send_smtps(const std::string& host, std::string_view sender, std::string_view to, std::string_view password,
                  std::string_view subject, std::string_view body) {
    outside::CurlCall call;
    call.args = {"--url", "smtps://" + host + ":465", "--ssl-reqd", "--mail-from", std::string(sender),
                 "--mail-rcpt", std::string(to), "--upload-file", "-"};
    call.secret_options = {{"user", std::string(sender) + ":" + std::string(password)}};
    call.stdin_data = smtps_message(sender, to, subject, body);
    auto ran = outside::run_curl(call);
    if (!ran) return std::unexpected(std::move(ran.error()).context("Falha ao iniciar curl SMTP"));
    if (ran->exit_code != 0) return fail("Erro SMTP Gmail: " + utf8_lossy(ran->err));
    return {};
}

Status send_relay(const MailService& service, std::string_view to, std::string_view subject, std::string_view body) {
    outside::CurlCall call;
    // The -w format makes curl print the HTTP status on a line of its own after the response body,
    // so a body "ok" with status 200 arrives as "ok\n200"; split_curl_status takes the two apart
    // again.
    call.args = {"-w", "\n%{http_code}", "-X", "POST", "-H", "Content-Type: application/json", service.relay_url + "/send"};
    // The key and a body that may hold a reset code go through the config pipe.
    call.secret_options = {{"header", "X-Quarno-Key: " + service.relay_key}, {"data", relay_json(to, subject, body)}};
    auto ran = outside::run_curl(call);
    if (!ran) return std::unexpected(std::move(ran.error()).context("Falha ao conectar ao relay de e-mail Quarno"));
    const auto answer = outside::split_curl_status(ran->out);
    // Only 200 counts as sent; another success status such as 202 is reported as an error as well.
    if (answer.status != 200)
        return fail("Relay de e-mail retornou HTTP " + std::to_string(answer.status) + ": " + answer.body);
    return {};
}

}  // namespace

// Both values are trimmed first, so a password of blanks does not hide a configured relay. The
// relay key plays no part in the choice.
MailRoute mail_route(const SmtpConfig& config, const MailService& service) {
    if (!trim(config.app_password).empty()) return MailRoute::smtps;
    if (!trim(service.relay_url).empty()) return MailRoute::relay;
    return MailRoute::none;
}

MailRoute current_mail_route() { return mail_route(load_smtp_config(), load_mail_service()); }

std::string no_mail_service_text() {
    // The window has no field for the SMTP password: both ways are files in
    // the data folder, edited by hand (a password written there in the clear
    // is read, and sealed the next time the program saves the file).
    const auto file = engine::config_dir() / kMailServiceFile;
    return "Nenhum serviço de e-mail configurado: informe o endereço do relay (relay_url) em " +
           utf8_lossy(file.string()) + " ou a senha de app SMTP do seu e-mail (app_password, com o remetente em "
           "from_email) em " + kSmtpFile + ", na mesma pasta.";
}

bool has_control_chars(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Without the cast, bytes from 0x80 up would be negative where char is signed, and
        // accented letters would count as control characters.
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x20 || c == 0x7f) return true;
        // U+0080..U+009F are C2 80..C2 9F in UTF-8.
        if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xA0 &&
            static_cast<unsigned char>(text[i + 1]) >= 0x80)
            return true;
    }
    return false;
}

std::string encode_subject(std::string_view subject) {
    // The length includes a terminating NUL, which the resize below removes. "Olá" is 4 bytes in
    // UTF-8: the buffer gets 9, the text keeps 8, and the result is "=?UTF-8?B?T2zDoQ==?=".
    std::string b64(sodium_base64_ENCODED_LEN(subject.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(b64.data(), b64.size(), reinterpret_cast<const unsigned char*>(subject.data()), subject.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    b64.resize(b64.size() - 1);
    return "=?UTF-8?B?" + b64 + "?=";
}

std::string crlf_body(std::string_view body) {
    std::string out;
    // The extra sixteenth leaves room for added CRs: 1600 bytes of text can gain 100 before the
    // string has to grow.
    out.reserve(body.size() + body.size() / 16);
    for (std::size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (c == '\r') {
            // Skipping the LF of a CR LF pair keeps it one line end. The reverse order, LF then
            // CR, becomes two.
            if (i + 1 < body.size() && body[i + 1] == '\n') ++i;
            out += "\r\n";
        } else if (c == '\n') {
            out += "\r\n";
        } else {
            out += c;
        }
    }
    return out;
}

std::string smtps_message(std::string_view sender, std::string_view to, std::string_view subject, std::string_view body) {
    std::string m;
    m += "From: Quarno Pro <" + std::string(sender) + ">\r\n";
    m += "To: <" + std::string(to) + ">\r\n";
    m += "Subject: " + encode_subject(subject) + "\r\n";
    // The doubled CR LF at the end is the empty line that separates headers from body; a header
    // added after it would become body text.
    m += "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n";
    m += crlf_body(body);
    m += "\r\n";
    return m;
}

std::string relay_json(std::string_view to, std::string_view subject, std::string_view body) {
    nlohmann::ordered_json j;
    j["body"] = std::string(body);
    j["subject"] = std::string(subject);
    j["to"] = std::string(to);
    // Invalid UTF-8 is replaced with U+FFFD; the library's default handler would throw instead.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Status send_mail(std::string_view to_raw, std::string_view subject, std::string_view body) {
    const SmtpConfig config = load_smtp_config();
    const std::string_view to = trim(to_raw);
    // This comes before the control-character check, so with e-mail switched off even a malformed
    // recipient gives success.
    if (!config.enabled || to.find('@') == std::string_view::npos) return {};
    if (has_control_chars(to) || has_control_chars(subject)) return fail(kRefused);
    const std::string_view password = trim(config.app_password);
    const MailService service = load_mail_service();
    const MailRoute route = mail_route(config, service);
    if (route == MailRoute::none) return fail(no_mail_service_text());
    if (route == MailRoute::relay) return send_relay(service, to, subject, body);
    // The sender is checked apart from the other fields because it comes from the settings and
    // only the SMTPS route uses it. It is a view into config or service, so both must live until
    // send_smtps returns.
    std::string_view sender = trim(config.from_email);
    if (sender.empty()) sender = service.default_sender;
    if (has_control_chars(sender)) return fail(kRefused);
    return send_smtps(service.smtp_host, sender, to, password, subject, body);
}

}  // namespace quarno::account
