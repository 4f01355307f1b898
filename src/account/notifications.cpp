/*
 * Turns engine events into mails for the signed-in user and into log lines.
 * install_mail_notifications registers the receivers; mails then go out on detached threads, where
 * the blocking send_mail holds up nobody. The log function is the only shared state, and log_mutex
 * guards it.
 */
#include "account/notifications.hpp"

#include <mutex>
#include <system_error>
#include <thread>

#include "account/mail.hpp"
#include "account/mail_texts.hpp"
#include "account/settings_files.hpp"

namespace quarno::account {
namespace {

std::mutex log_mutex;
ActivityLog activity_log;

// The function is copied under the lock and called outside it, so a slow log blocks no other
// thread and a log that calls set_activity_log does not deadlock. Calls may therefore overlap, and
// a log just replaced may still receive a line.
void write_log(const std::string& line) {
    ActivityLog log;
    {
        std::lock_guard lock(log_mutex);
        log = activity_log;
    }
    if (log) log(line);
}

// Nobody joins the thread, so the body must own everything it uses. An exception escaping the body
// would terminate the program.
template <class F>
void start_detached(F&& body) {
    try {
        std::thread(std::forward<F>(body)).detach();
    } catch (const std::system_error&) {
        // No thread, no mail; the caller must not fail for it.
    }
}

}  // namespace

void set_activity_log(ActivityLog log) {
    std::lock_guard lock(log_mutex);
    activity_log = std::move(log);
}

void spawn_notification_mail(std::string to, std::string subject, std::string body) {
    if (to.find('@') == std::string::npos) return;
    // Without a mail route a notice could only fail: it is not tried, and no
    // failure fills the log (the settings say what is missing).
    if (current_mail_route() == MailRoute::none) return;
    start_detached([to = std::move(to), subject = std::move(subject), body = std::move(body)] {
        send_mail_thread(to, subject, body);
    });
}

void send_mail_thread(const std::string& to, const std::string& subject, const std::string& body) {
    if (auto sent = send_mail(to, subject, body); !sent)
        write_log("Aviso SMTP (" + to + "): " + sent.error().message());
}

void scan_done_mail_thread(const engine::ScanDoneNotice& notice) {
    // The session is read on the mail thread, so whoever is signed in at that moment gets the
    // report.
    const auto session = load_auth_session();
    if (!session) return;
    const MailText mail = scan_report_mail(session->name, notice.device_path, notice.entries, notice.recoverable,
                                           notice.elapsed_secs, notice.speed_mb_s);
    static_cast<void>(send_mail(session->email, mail.subject, mail.body));
}

void send_local_recovery_notice(const engine::LocalRecoveryNotice& notice) {
    const auto session = load_auth_session();
    if (!session) return;
    MailText mail = local_recovery_mail(session->name, notice.files, notice.destination);
    spawn_notification_mail(session->email, std::move(mail.subject), std::move(mail.body));
}

void install_mail_notifications(ActivityLog log) {
    // The log is set before the receivers, so an event arriving at once already finds it.
    set_activity_log(std::move(log));
    // The receivers are matched to the members of Notifiers by position. The scan notice is
    // captured by copy because its thread may outlive the reference.
    engine::install_notifiers(engine::Notifiers{
        [](const engine::ScanDoneNotice& notice) { start_detached([notice] { scan_done_mail_thread(notice); }); },
        [](const engine::LocalRecoveryNotice& notice) { send_local_recovery_notice(notice); },
        [](const engine::EntriesLeftOutNotice& notice) { write_log(engine::entries_left_out_text(notice.files)); },
    });
}

}  // namespace quarno::account
