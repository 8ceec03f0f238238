#pragma once
#include "platform/bytes.h"

namespace pilotrix {

// A fault is a step that ends the exchange (refused, timed out, aborted).
enum class RemarkKind { Step, Fault };

// Told of the program's own steps on the line (a download's command sent,
// an answer judged), for whoever watches the line; nothing is sent. Told
// at the moment of the step, so it falls where it belongs among the bytes.
class StepNotes {
public:
    virtual ~StepNotes() = default;
    virtual void Note(BytesView text, RemarkKind kind) = 0;
};

// Tells no one: for a form nobody watches.
StepNotes& NoStepNotes();

// An observer that takes each note and then hands it on, so that several
// watchers are chained the way the port's decorators are (the trace
// around the line monitor), each in its place.
class ForwardingNotes : public StepNotes {
public:
    explicit ForwardingNotes(StepNotes& next) : next_(next) {}
    void Note(BytesView text, RemarkKind kind) final {
        Noted(text, kind);
        next_.Note(text, kind);
    }

protected:
    virtual void Noted(BytesView text, RemarkKind kind) = 0;

private:
    StepNotes& next_;
};

}  // namespace pilotrix
