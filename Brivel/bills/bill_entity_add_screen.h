// BillEntityAddScreen: the new-bill editor, a form-sized sheet of the bills list in which the
// user enters one recurring bill of the profile: name, occurrence and period, cost, and
// optionally a bank account, a note and a category (both links can be created in place).
//
// Its save builds the bill from the form (name trimmed, cost read as the page writes amounts),
// appends it to the profile's bill list (creating the list when it is absent, so no new
// bill is lost) and saves the store, plays the success haptic and empties the form; then,
// with the "popViewAfterSaveAndUpdate" setting off, it shows the "added" toast and focuses
// the name field for the next bill, and with it on, it closes. A cost text that holds no
// amount adds nothing: the cost row says so and takes the focus. A bill the store refuses
// (it has no number left for another bill; its notice tells the user) leaves the form as
// typed, without haptic or toast.
//
//   .sheet(showCreateBillScreen.binding(), [=] {
//     return View(BillEntityAddScreen{showCreateBillScreen.binding(), profile})
//         .presentationSizing(PresentationSizing::form);
//   })
//
// Reads UserDefaultsManager and BillsNeighbourScreensKey from the environment.
// Threads: main thread.
#pragma once

#include <memory>

#include "Brivel/bills/bill_form_view_model.h"
#include "Brivel/model/bill_entity.h"
#include "Brivel/model/profile_entity.h"
#include "platform/ui/view.h"

namespace brivel {

// Builds the bill the form describes for `profile` and appends it to the profile's bill list
// (created when absent). Answers the new bill, or nullptr, adding nothing, when the cost text
// holds no amount (costFromText). Does not touch the form.
std::shared_ptr<BillEntity> addBillFromForm(const BillFormViewModel& vm, const std::shared_ptr<ProfileEntity>& profile);

// Saves the store of a newly added bill and answers whether the store refused the bill (it was
// taken out again: no number was left for another bill). False for a bill in no store.
bool addRefusedByStore(const BillEntity& bill);

struct BillEntityAddScreen {
  // The presenter's sheet flag; the editor closes by toggling it.
  platform::ui::Binding<bool> dismiss;
  std::shared_ptr<ProfileEntity> profile;

  platform::ui::View body(platform::ui::Context& ctx) const;
};

}  // namespace brivel
