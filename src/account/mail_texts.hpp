#pragma once
// The texts of every mail the program sends (Portuguese, exactly as the user
// sees them). Values are placed as given; the mail layer refuses control
// characters where they could matter (subjects, addresses).
#include <cstdint>
#include <string>
#include <string_view>

namespace quarno::account {

struct MailText {
    std::string subject;
    std::string body;
};

MailText test_mail();
MailText account_created_mail(std::string_view name, std::string_view email);
MailText password_changed_mail(std::string_view email);
MailText reset_code_mail(std::string_view name, std::string_view code);
MailText password_reset_mail(std::string_view name);
MailText local_recovery_mail(std::string_view name, std::uint64_t files, std::string_view destination);
MailText scan_report_mail(std::string_view name, std::string_view device, std::uint64_t found, std::uint64_t intact,
                          std::uint64_t elapsed_secs, double speed_mb_s);
MailText drive_zip_mail(std::string_view name, std::uint64_t batches, std::uint64_t sent, std::uint64_t planned,
                        std::uint64_t errors);
MailText drive_direct_mail(std::string_view name, std::uint64_t sent, std::uint64_t planned, std::uint64_t errors);

}  // namespace quarno::account
