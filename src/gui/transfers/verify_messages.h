#pragma once
// What the windows say when a verification ends other than applied or
// refused. A refusal keeps each window's own message ("Code invalid or
// already used." and its kin); three outcomes tell the user that the request
// is still there and what to do next, and a code offered during the wait
// after wrong codes gets the wait's box.
#include "core/console.h"
#include "core/transfers/transfer_port.h"
#include "gui/transfers/cloud_wait.h"
#include "gui/transfers/code_wait.h"
#include "gui/ui_seam.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace zorvik::gui {

// Title and text, or nullopt for Applied and Refused.
inline std::optional<std::pair<QString, QString>> verify_outcome_message(VerifyOutcome o)
{
    using O = VerifyOutcome;
    const QString title = QStringLiteral("Transfer");
    switch (o) {
    case O::SourceUnavailable:
        return std::make_pair(title, QStringLiteral("The batch is not on this workstation and could not be read from "
                                                    "the cloud. The transfer stays pending; try again when online."));
    case O::NotApplied:
        return std::make_pair(title, QStringLiteral("Failed to apply transfer locally. The transfer stays pending; "
                                                    "try again."));
    case O::Unfinished:
        return std::make_pair(title, QStringLiteral("The transfer could not be completed on this workstation. Enter "
                                                    "the code again to finish it."));
    case O::Waiting:
        return std::make_pair(code_wait_title(), code_wait_message(code_wait_now()));
    case O::Applied:
    case O::Refused:
        break;
    }
    return std::nullopt;
}

// The verification of `entry_id` with `code` by `user` (the logged-in user),
// waited for over `window`. An exception's text is printed after `error_prefix` and
// counts as Refused; nullopt when the cloud did not answer within the bound
// (the box has said so).
inline std::optional<VerifyOutcome> verify_and_wait(Ui& ui, QWidget* window, TransferPort& port, int64_t entry_id,
                                                    const std::string& code, const std::string& user,
                                                    const char* error_prefix)
{
    const auto answer = wait_for_cloud<VerifyOutcome>(window, port, [&](QObject* receiver, Answer<VerifyOutcome> done) {
        port.verify(entry_id, code, user, receiver, std::move(done));
    });
    if (!answer) {
        console_line(error_prefix + std::string("the cloud did not answer"));
        ui.error(window, QStringLiteral("Transfer"), cloud_no_answer_text());
        return std::nullopt;
    }
    if (!answer->error.empty()) {
        console_line(error_prefix + answer->error);
        return VerifyOutcome::Refused;
    }
    return answer->value;
}

} // namespace zorvik::gui
