#pragma once
// What the desktop start needs from the account part: the engine's notices
// turned into e-mails (their failures going to the application log).
namespace quarno::gui {

// Scan reports and local-recovery notices go out as e-mails from now on.
void install_account_notices();

}  // namespace quarno::gui
