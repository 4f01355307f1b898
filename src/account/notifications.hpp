#pragma once
// Notification mails that nobody waits for: each runs on a short-lived
// detached thread of its own and reports failures only to the application
// log ("Aviso SMTP (<recipient>): <message>").
#include <functional>
#include <string>
#include <string_view>

#include "engine/scan/scan_notifier.hpp"

namespace quarno::account {

// Where notification failures are written; the desktop hands in its
// application log. Without one they go nowhere. Thread-safe.
using ActivityLog = std::function<void(const std::string&)>;
void set_activity_log(ActivityLog log);

// Starts a detached thread sending the mail when `to` (as given) holds an at
// sign and a mail route is configured; otherwise does nothing. Never fails: a thread that cannot start
// means the mail is not sent.
void spawn_notification_mail(std::string to, std::string subject, std::string body);

// Thread body: sends and logs a failure.
void send_mail_thread(const std::string& to, const std::string& subject, const std::string& body);

// Thread body: the scan report to the signed-in user; nothing without a
// session, errors dropped.
void scan_done_mail_thread(const engine::ScanDoneNotice& notice);

// The local-recovery notice to the signed-in user (spawned; returns at once).
void send_local_recovery_notice(const engine::LocalRecoveryNotice& notice);

// Installs the application log and the engine's receivers: the scan report
// and the local-recovery notice. Called once at desktop start.
void install_mail_notifications(ActivityLog log);

}  // namespace quarno::account
