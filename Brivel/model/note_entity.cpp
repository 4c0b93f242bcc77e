/*
 * Describes the note entity to the platform model layer and builds notes from a set of values. The
 * description is made once, on first use, and names six properties: id, name, color, text, a
 * to-one "profile" whose inverse is the profile's "notes", and a timestamp. It also makes
 * "profile" the owner relationship. make fills an empty note through its setters, and text is read
 * and written through the generic attribute store by its Field index.
 */
#include "Brivel/model/note_entity.h"

#include "Brivel/model/internal/entity_defaults.h"
#include "Brivel/model/profile_entity.h"

namespace brivel {

using platform::AttributeType;
using platform::PropertyDescription;

const platform::EntityDescription& NoteEntity::entityDescription() {
  static const platform::EntityDescription description = [] {
    using namespace model_internal;
    platform::EntityDescription d;
    d.name = "NoteEntity";
    d.properties = platform::declareProperties(
        Field::count,
        {
            idProperty(Field::id),
            textProperty(Field::name, "name", ""),
            textProperty(Field::color, "color", "appleYellow"),
            textProperty(Field::text, "text", ""),
            {Field::profile,
             PropertyDescription::toOne("profile", &ProfileEntity::entityDescription, "notes")},
            timestampProperty(Field::timestamp),
        });
    d.ownerRelationship = "profile";
    d.userWords = {"note", {{"name"}, {"profile", "in"}}};
    d.makeEmpty = [] { return std::make_shared<NoteEntity>(); };
    return d;
  }();
  return description;
}

NoteEntity::NoteEntity() : EntityRecord(entityDescription()) {}

// The empty note starts with the declared defaults (empty name and text, color "appleYellow"), and
// then every field is set from values.
std::shared_ptr<NoteEntity> NoteEntity::make(Values values) {
  auto note = std::make_shared<NoteEntity>();
  note->setId(values.id);
  note->setName(std::move(values.name));
  note->setColor(std::move(values.color));
  note->setText(std::move(values.text));
  note->setProfile(values.profile);
  note->setTimestamp(values.timestamp);
  return note;
}

std::string NoteEntity::text() const { return attribute<std::string>(Field::text); }
void NoteEntity::setText(std::string value) { setValue(Field::text, std::move(value)); }

}  // namespace brivel
