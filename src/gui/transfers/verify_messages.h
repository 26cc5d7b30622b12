#pragma once
// What the windows say when a verification ends other than applied or
// refused. A refusal keeps each window's own message ("Code invalid or
// already used." and its kin); three outcomes tell the user that the request
// is still there and what to do next, and a code offered during the wait
// after wrong codes gets the wait's box.
#include "cloud/transfers/transfers.h"
#include "gui/transfers/code_wait.h"

#include <QString>
#include <optional>
#include <utility>

namespace zorvik::gui {

// Title and text, or nullopt for Applied and Refused.
inline std::optional<std::pair<QString, QString>> verify_outcome_message(cloud::VerifyOutcome o)
{
    using O = cloud::VerifyOutcome;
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

} // namespace zorvik::gui
