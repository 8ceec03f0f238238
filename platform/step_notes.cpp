/*
 * Supplies one shared observer that ignores notes, for callers with nobody to tell.
 */
#include "platform/step_notes.h"

namespace pilotrix {

namespace {

class Unwatched final : public StepNotes {
public:
    void Note(BytesView, RemarkKind) override {}
};

}  // namespace

StepNotes& NoStepNotes() {
    static Unwatched none;
    return none;
}

}  // namespace pilotrix
