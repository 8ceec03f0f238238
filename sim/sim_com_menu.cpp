/*
 * Runs the COM settings dialog from a script: ShowModal lets the form prepare itself through
 * FormActivate, notes the resulting state, then hands the dialog to the next queued answer, which
 * acts as the user.
 */
#include "sim/sim_com_menu.h"

#include <stdexcept>

namespace pilotrix::sim {

SimComMenuView::SimComMenuView() {
    for (const ComGroupLayout& g : kComGroups) items_[static_cast<int>(g.id)] = g.initial;
}

void SimComMenuView::SetItemIndex(ComGroup g, int index) {
    const ComGroupLayout& group = kComGroups[static_cast<int>(g)];
    // An index outside the group's list is stored as -1: with three items, 2 stays and 3 becomes
    // -1.
    bool inRange = index >= 0 && static_cast<std::size_t>(index) < group.items.size();
    items_[static_cast<int>(g)] = inRange ? index : -1;
}

void SimComMenuView::ShowModal(ComMenuEvents& events) {
    if (open_) throw std::logic_error("COM settings dialog shown while open");
    open_ = true;
    events_ = &events;
    events.FormActivate();
    shown.push_back({items_, checked_});
    if (answers.empty()) throw std::logic_error("COM settings dialog shown with no answer scripted");
    auto answer = std::move(answers.front());
    answers.pop_front();
    answer(*this);
    events_ = nullptr;
    if (open_) throw std::logic_error("COM settings dialog left open by its answer");
}

}  // namespace pilotrix::sim
