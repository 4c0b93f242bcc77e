/*
 * Empties the form's input fields and its refused-cost flag; the sheet flags and the haptic and
 * toast triggers keep their values.
 */
#include "Brivel/bills/bill_form_view_model.h"

namespace brivel {

void BillFormViewModel::resetForm() {
  name = "";
  cost = "";
  connectNote = false;
  note = "";
  connectCategory = false;
  pickedCategory = nullptr;
  connectBankAccount = false;
  pickedBankAccount = nullptr;
  occurring = 0;
  occurringQuarterly = 0;
  occurringYearly = 0;
  costRefused = false;
}

}  // namespace brivel
