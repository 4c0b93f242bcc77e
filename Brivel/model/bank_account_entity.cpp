/*
 * Describes how the store holds a bank account and gives typed access to it. entityDescription
 * builds the schema once: an id, a name, a color defaulting to "appleYellow", a number, an
 * optional note, a to-one link to the owning profile and a to-many link to its bills (each side
 * naming the other as inverse), and a timestamp. The constructor hands that schema to
 * EntityRecord. make fills a fresh account from a Values bundle through the setters, and the
 * accessors shown read and write slots by Field index.
 */
#include "Brivel/model/bank_account_entity.h"

#include "Brivel/model/bill_entity.h"
#include "Brivel/model/internal/entity_defaults.h"
#include "Brivel/model/profile_entity.h"

namespace brivel {

using platform::AttributeType;
using platform::PropertyDescription;

const platform::EntityDescription& BankAccountEntity::entityDescription() {
  // Built on the first call. A function-local static is initialised exactly once, even when first
  // calls run concurrently, and every later call returns the same description.
  static const platform::EntityDescription description = [] {
    using namespace model_internal;
    platform::EntityDescription d;
    d.name = "BankAccountEntity";
    d.properties = platform::declareProperties(
        Field::count,
        {
            idProperty(Field::id),
            textProperty(Field::name, "name", ""),
            textProperty(Field::color, "color", "appleYellow"),
            textProperty(Field::number, "number", ""),
            {Field::note, PropertyDescription::attribute("note", AttributeType::String, true,
                                                         platform::PropertyDefault::none())},
            {Field::profile, PropertyDescription::toOne(
                                 "profile", &ProfileEntity::entityDescription, "bankAccounts")},
            {Field::bills,
             PropertyDescription::toMany("bills", &BillEntity::entityDescription, "bankAccount",
                                         platform::RelationshipOptions{
                                             platform::DeleteRule::NoAction, 0, 0, "bankAccount"})},
            timestampProperty(Field::timestamp),
        });
    d.ownerRelationship = "profile";
    d.userWords = {"bank account", {{"name"}, {"profile", "in"}}};
    d.makeEmpty = [] { return std::make_shared<BankAccountEntity>(); };
    return d;
  }();
  return description;
}

BankAccountEntity::BankAccountEntity() : EntityRecord(entityDescription()) {}

// Every field of the bundle goes through its setter, so a nullopt note leaves the account without
// a note.
std::shared_ptr<BankAccountEntity> BankAccountEntity::make(Values values) {
  auto account = std::make_shared<BankAccountEntity>();
  account->setId(values.id);
  account->setName(std::move(values.name));
  account->setColor(std::move(values.color));
  account->setNumber(std::move(values.number));
  account->setNote(std::move(values.note));
  account->setProfile(values.profile);
  account->setBills(values.bills);
  account->setTimestamp(values.timestamp);
  return account;
}

std::string BankAccountEntity::number() const { return attribute<std::string>(Field::number); }
void BankAccountEntity::setNumber(std::string value) {
  setValue(Field::number, std::move(value));
}
std::optional<std::string> BankAccountEntity::note() const {
  return optionalAttribute<std::string>(Field::note);
}
// nullopt clears the note, which is declared optional with no default.
void BankAccountEntity::setNote(std::optional<std::string> value) {
  setOptionalAttribute(Field::note, value);
}

}  // namespace brivel
