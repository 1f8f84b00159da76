/*
 * Plays the test's scripted answers back in order and records what the program showed or asked
 * for. Message boxes take the next Yes/No answer. File dialogs take the next queued path, and a
 * save choice also takes the next filter. Font choice clamps the scripted font into the requested
 * size range.
 */
#include "tests/support/scripted_ui.h"

#include <QCoreApplication>

namespace ventaro::testing {

// The message is recorded before whileOpen runs, so the callback already sees it. A box without
// Yes/No takes no answer from the queue.
plat::Answer ScriptedUi::messageBox(const QString& text, bool yesNo) {
    messages.push_back({text, yesNo});
    if (whileOpen) {
        whileOpen(text);
    }
    if (!yesNo) {
        return plat::Answer::Ok;
    }
    if (answers.empty()) {
        return plat::Answer::No;
    }
    plat::Answer answer = answers.front();
    answers.pop_front();
    return answer;
}

// The request is recorded even when no file is queued. A queued std::nullopt is consumed and
// cancels.
std::optional<QString> ScriptedUi::nextFile(const plat::FileRequest& request) {
    fileRequests.push_back(request);
    if (files.empty()) {
        return std::nullopt;
    }
    // Taken apart by hand: GCC's -O3 misreads a copied optional<QString> as uninitialised.
    const bool chosen = files.front().has_value();
    const QString name = chosen ? *files.front() : QString();
    files.pop_front();
    if (!chosen) {
        return std::nullopt;
    }
    return name;
}

std::optional<QString> ScriptedUi::openFileName(const plat::FileRequest& request) {
    return nextFile(request);
}

std::optional<QString> ScriptedUi::saveFileName(const plat::FileRequest& request) {
    return nextFile(request);
}

// The filter queue is popped even when the path cancels, so both queues stay in step, one entry
// per request.
std::optional<plat::SaveChoice> ScriptedUi::saveFileChoice(const plat::FileRequest& request) {
    auto path = nextFile(request);
    QString filter = request.filters.value(0);
    if (!filters.empty()) {
        filter = filters.front();
        filters.pop_front();
    }
    if (!path) {
        return std::nullopt;
    }
    return plat::SaveChoice{*path, filter};
}

std::optional<QFont> ScriptedUi::chooseFont(const QFont&, int minPoints, int maxPoints) {
    if (!font) {
        return std::nullopt;
    }
    QFont chosen = *font;
    // A scripted 40 pt font with a range of 5 to 18 comes back at 18 pt.
    chosen.setPointSize(std::clamp(chosen.pointSize(), minPoints, maxPoints));
    return chosen;
}

void ScriptedUi::processEvents() {
    QCoreApplication::processEvents();
}

}  // namespace ventaro::testing
