/*
 * Builds the subject and body of each notification, with no state and no input or output. Names,
 * addresses and numbers are put into fixed texts by fmt::format, in the order of the arguments.
 * Lines end in a bare LF here; the SMTPS route turns them into CR LF and encodes the subjects,
 * which contain non-ASCII characters.
 */
#include "account/mail_texts.hpp"

#include <fmt/format.h>

namespace quarno::account {

MailText test_mail() {
    return {"Quarno Pro — Teste de E-mail SMTP",
            "Este é um e-mail de teste do Quarno Pro confirmando que as notificações SMTP estão funcionando."};
}

MailText account_created_mail(std::string_view name, std::string_view email) {
    return {"Quarno Pro — Conta criada com sucesso",
            fmt::format("Olá {},\n\nSua conta no Quarno Pro foi criada com sucesso para o e-mail {}.\n\nEquipe Quarno Pro",
                        name, email)};
}

// Only the address is passed in, so the greeting has no name and the address in the text tells the
// reader which account is meant.
MailText password_changed_mail(std::string_view email) {
    return {"Quarno Pro — Senha alterada",
            fmt::format("Olá,\n\nSua senha de acesso ao Quarno Pro ({}) foi alterada agora.\nSe não foi você, recupere "
                        "sua senha imediatamente.\n\nEquipe Quarno Pro",
                        email)};
}

// The 15 minutes are fixed text and must agree with kResetCodeLifetime (900 s / 60 = 15); change
// both together. The code is taken as text, so leading zeros survive: "004217" is shown with all
// six digits.
MailText reset_code_mail(std::string_view name, std::string_view code) {
    return {"Quarno Pro — Código para recuperar senha",
            fmt::format("Olá {},\n\nRecebemos uma solicitação para redefinir sua senha no Quarno Pro.\n\nCódigo de "
                        "verificação: {}\nVálido por 15 minutos.\n\nSe você não solicitou esta alteração, ignore este "
                        "e-mail.",
                        name, code)};
}

MailText password_reset_mail(std::string_view name) {
    return {"Quarno Pro — Senha alterada com sucesso",
            fmt::format("Olá {},\n\nSua senha no Quarno Pro foi redefinida com sucesso.\n\nEquipe Quarno Pro", name)};
}

MailText local_recovery_mail(std::string_view name, std::uint64_t files, std::string_view destination) {
    return {"Quarno Pro — Recuperação local concluída",
            fmt::format("Olá {},\n\nA recuperação local foi concluída!\n- Arquivos recuperados: {}\n- Pasta de destino: "
                        "{}\n\nEquipe Quarno Pro",
                        name, files, destination)};
}

// The duration is printed in plain seconds, so 3700 reads "3700s" and is not split into hours and
// minutes. The speed is rounded to one decimal: 87.46 becomes "87.5 MB/s".
MailText scan_report_mail(std::string_view name, std::string_view device, std::uint64_t found, std::uint64_t intact,
                          std::uint64_t elapsed_secs, double speed_mb_s) {
    return {"Quarno Pro — Varredura concluída",
            fmt::format("Olá {},\n\nA varredura no dispositivo {} foi concluída!\n\nResumo:\n- Arquivos encontrados: "
                        "{}\n- Recuperáveis íntegros: {}\n- Duração: {}s\n- Velocidade média: {:.1f} MB/s\n\nEquipe "
                        "Quarno Pro",
                        name, device, found, intact, elapsed_secs, speed_mb_s)};
}

// The four counts share one type, so swapping two of them compiles and merely gives a wrong
// report. Batches 3, sent 120, planned 125 and errors 5 read as 3 lots, "120/125" and 5 errors.
MailText drive_zip_mail(std::string_view name, std::uint64_t batches, std::uint64_t sent, std::uint64_t planned,
                        std::uint64_t errors) {
    return {"Quarno Pro — Recuperação para Google Drive concluída",
            fmt::format("Olá {},\n\nO envio dos lotes compactados para o Google Drive foi concluído!\n- Lotes .zip "
                        "enviados: {}\n- Arquivos enviados: {}/{}\n- Erros: {}\n\nOs arquivos estão nos lotes .zip nas "
                        "pastas de cada extensão.\n\nEquipe Quarno Pro",
                        name, batches, sent, planned, errors)};
}

// Takes the same counts as drive_zip_mail but without the batches, so sent comes right after the
// name.
MailText drive_direct_mail(std::string_view name, std::uint64_t sent, std::uint64_t planned, std::uint64_t errors) {
    return {"Quarno Pro — Envio ao Google Drive concluído",
            fmt::format("Olá {},\n\nO envio direto para o Google Drive foi concluído!\n- Arquivos enviados: {}/{}\n- "
                        "Erros: {}\n\nEquipe Quarno Pro",
                        name, sent, planned, errors)};
}

}  // namespace quarno::account
