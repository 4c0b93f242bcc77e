/*
 * Declares the category entity to the persistence layer and builds categories from plain values.
 * Its description is made once, on first use. It lays each property at its Field index, names the
 * profile as the owner relationship and gives a factory for empty records. The constructor hands
 * that same description to EntityRecord, and make fills a fresh record one field at a time.
 */
#include "Brivel/model/category_entity.h"

#include "Brivel/model/bill_entity.h"
#include "Brivel/model/internal/entity_defaults.h"
#include "Brivel/model/profile_entity.h"

namespace brivel {

using platform::AttributeType;
using platform::PropertyDescription;

const platform::EntityDescription& CategoryEntity::entityDescription() {
  static const platform::EntityDescription description = [] {
    using namespace model_internal;
    platform::EntityDescription d;
    d.name = "CategoryEntity";
    // Under DeleteRule::NoAction, removing a category leaves its bills as they are; a new
    // category's color starts as appleIndigo and its name as an empty string.
    d.properties = platform::declareProperties(
        Field::count,
        {
            idProperty(Field::id),
            textProperty(Field::name, "name", ""),
            textProperty(Field::color, "color", "appleIndigo"),
            {Field::profile, PropertyDescription::toOne(
                                 "profile", &ProfileEntity::entityDescription, "categories")},
            {Field::bills,
             PropertyDescription::toMany(
                 "bills", &BillEntity::entityDescription, "category",
                 platform::RelationshipOptions{platform::DeleteRule::NoAction, 0, 0, "category"})},
            timestampProperty(Field::timestamp),
        });
    d.ownerRelationship = "profile";
    d.userWords = {"category", {{"name"}, {"profile", "in"}}};
    d.makeEmpty = [] { return std::make_shared<CategoryEntity>(); };
    return d;
  }();
  return description;
}

CategoryEntity::CategoryEntity() : EntityRecord(entityDescription()) {}

// The setters run on a new empty record in field order; name and color are moved out of values
// rather than copied.
std::shared_ptr<CategoryEntity> CategoryEntity::make(Values values) {
  auto category = std::make_shared<CategoryEntity>();
  category->setId(values.id);
  category->setName(std::move(values.name));
  category->setColor(std::move(values.color));
  category->setProfile(values.profile);
  category->setBills(values.bills);
  category->setTimestamp(values.timestamp);
  return category;
}


}  // namespace brivel
