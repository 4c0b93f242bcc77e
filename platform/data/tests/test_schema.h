// A small model for the store's tests: a Library owns its books and authors (cascade);
// a Book belongs to one library and may name one author; an Author lists its books
// (no action: deleting an author keeps the books). Libraries and books have words the user
// knows them by; authors do not.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/data/model_container.h"
#include "platform/data/persistent_model.h"
#include "platform/data/schema.h"

namespace platform::testing {

// Declared ahead so that Library's to-many accessors can name Book and Author; the bodies of those
// accessors come below, once both classes are complete.
class Book;
class Author;

// Holds its property values through the PersistentModel base alone; unlike Book, it passes no slot
// storage of its own.
class Library : public PersistentModel {
 public:
  // Each value is the position of its property in entityDescription's list: kName 0 is "name",
  // kBooks 1 "books", kAuthors 2 "authors". Reordering one list without the other sends the
  // accessors to the wrong property.
  enum : std::size_t { kName, kBooks, kAuthors };
  Library() : PersistentModel(entityDescription()) {}
  static const EntityDescription& entityDescription();

  std::string name() const { return attribute<std::string>(kName); }
  void setName(std::string v) { setValue(kName, std::move(v)); }
  // An empty optional and an empty vector are distinct results here, so callers such as titles()
  // check the optional before reading it.
  std::optional<std::vector<std::shared_ptr<Book>>> books() const;
  void setBooks(const std::optional<std::vector<std::shared_ptr<Book>>>& v);
  std::optional<std::vector<std::shared_ptr<Author>>> authors() const;
  void setAuthors(const std::optional<std::vector<std::shared_ptr<Author>>>& v);
};

// The indices live in a base of their own so that PropertyStorage can be sized by kCount, which is
// 10, one slot per property in Book's description, before Book itself is declared.
struct BookField {
  enum : std::size_t {
    kTitle, kPrice, kNote, kRating, kScores, kPublished, kUid, kLent, kLibrary, kAuthor, kCount
  };
};

// Books hold their slots as the app's entities do (loaded by the thousand, in shared blocks);
// libraries and authors in an array of their own.
class Book : private PropertyStorage<BookField::kCount>, public BookField, public PersistentModel {
 public:
  // Bases are built in the order they are listed, so PropertyStorage already exists when its
  // propertySlots() is handed to PersistentModel.
  Book() : PersistentModel(entityDescription(), propertySlots()) {}
  static const EntityDescription& entityDescription();

  std::string title() const { return attribute<std::string>(kTitle); }
  void setTitle(std::string v) { setValue(kTitle, std::move(v)); }
  double price() const { return attribute<double>(kPrice); }
  void setPrice(double v) { setValue(kPrice, v); }
  // Note and rating are the only properties declared with the true flag and
  // PropertyDefault::none(), which is why they alone go through the optional accessors.
  std::optional<std::string> note() const { return optionalAttribute<std::string>(kNote); }
  void setNote(std::optional<std::string> v) { setOptionalAttribute(kNote, v); }
  std::optional<std::int64_t> rating() const { return optionalAttribute<std::int64_t>(kRating); }
  void setRating(std::optional<std::int64_t> v) { setOptionalAttribute(kRating, v); }
  std::vector<double> scores() const { return attribute<std::vector<double>>(kScores); }
  void setScores(std::vector<double> v) { setValue(kScores, std::move(v)); }
  Date published() const { return attribute<Date>(kPublished); }
  void setPublished(Date v) { setValue(kPublished, v); }
  UUID uid() const { return attribute<UUID>(kUid); }
  void setUid(UUID v) { setValue(kUid, v); }
  bool lent() const { return attribute<bool>(kLent); }
  void setLent(bool v) { setValue(kLent, v); }
  std::shared_ptr<Library> library() const { return toOne<Library>(kLibrary); }
  void setLibrary(const std::shared_ptr<Library>& v) { setRelated(kLibrary, v); }
  // Defined below, after Author is complete.
  std::shared_ptr<Author> author() const;
  void setAuthor(const std::shared_ptr<Author>& v);
};

class Author : public PersistentModel {
 public:
  // Positions in Author's property list, in the same order as Library's enum: name 0, library 1,
  // books 2.
  enum : std::size_t { kName, kLibrary, kBooks };
  Author() : PersistentModel(entityDescription()) {}
  static const EntityDescription& entityDescription();

  std::string name() const { return attribute<std::string>(kName); }
  void setName(std::string v) { setValue(kName, std::move(v)); }
  std::shared_ptr<Library> library() const { return toOne<Library>(kLibrary); }
  void setLibrary(const std::shared_ptr<Library>& v) { setRelated(kLibrary, v); }
  std::optional<std::vector<std::shared_ptr<Book>>> books() const { return toMany<Book>(kBooks); }
  void setBooks(const std::optional<std::vector<std::shared_ptr<Book>>>& v) { setToMany(kBooks, v); }
};

// Defined only here, where Book and Author are complete types for toMany and toOne.
inline std::optional<std::vector<std::shared_ptr<Book>>> Library::books() const {
  return toMany<Book>(kBooks);
}
inline void Library::setBooks(const std::optional<std::vector<std::shared_ptr<Book>>>& v) {
  setToMany(kBooks, v);
}
inline std::optional<std::vector<std::shared_ptr<Author>>> Library::authors() const {
  return toMany<Author>(kAuthors);
}
inline void Library::setAuthors(const std::optional<std::vector<std::shared_ptr<Author>>>& v) {
  setToMany(kAuthors, v);
}
inline std::shared_ptr<Author> Book::author() const { return toOne<Author>(kAuthor); }
inline void Book::setAuthor(const std::shared_ptr<Author>& v) { setRelated(kAuthor, v); }

// The static local is built by the lambda on the first call and then shared by every later call
// and every Library; C++ makes that first build run once, even when threads race to it.
inline const EntityDescription& Library::entityDescription() {
  static const EntityDescription d = [] {
    EntityDescription e;
    e.name = "Library";
    // One option set is shared by both of Library's to-many relationships.
    RelationshipOptions cascade{DeleteRule::Cascade, 0, 0, std::nullopt};
    e.properties = {
        PropertyDescription::attribute("name", AttributeType::String, false,
                                       PropertyDefault::value(std::string())),
        PropertyDescription::toMany("books", &Book::entityDescription, "library", cascade),
        PropertyDescription::toMany("authors", &Author::entityDescription, "library", cascade),
    };
    // The user knows a library by the word "library" and by its name.
    e.userWords = {"library", {{"name"}}};
    // Lets the store make a blank Library of the right type without knowing the class.
    e.makeEmpty = [] { return std::make_shared<Library>(); };
    return e;
  }();
  return d;
}

inline const EntityDescription& Book::entityDescription() {
  static const EntityDescription d = [] {
    EntityDescription e;
    e.name = "Book";
    // Listed in the order of BookField. Published and uid take their defaults from a function
    // (Date::now, UUID::random), where the others take a fixed value.
    e.properties = {
        PropertyDescription::attribute("title", AttributeType::String, false,
                                       PropertyDefault::value(std::string())),
        PropertyDescription::attribute("price", AttributeType::Double, false,
                                       PropertyDefault::value(0.0)),
        PropertyDescription::attribute("note", AttributeType::String, true,
                                       PropertyDefault::none()),
        PropertyDescription::attribute("rating", AttributeType::Integer, true,
                                       PropertyDefault::none()),
        PropertyDescription::attribute("scores", AttributeType::DoubleArray, false,
                                       PropertyDefault::value(std::vector<double>{})),
        PropertyDescription::attribute("published", AttributeType::Date, false,
                                       PropertyDefault::generated([] { return Date::now(); })),
        PropertyDescription::attribute("uid", AttributeType::Uuid, false,
                                       PropertyDefault::generated([] { return UUID::random(); })),
        PropertyDescription::attribute("lent", AttributeType::Boolean, false,
                                       PropertyDefault::value(false)),
        PropertyDescription::toOne("library", &Library::entityDescription, "books"),
        PropertyDescription::toOne("author", &Author::entityDescription, "books"),
    };
    // Names the relationship that ties a book to its owning library, which is the inverse of
    // Library's cascading "books".
    e.ownerRelationship = "library";
    // Beside "title", the user may say "priced" for price and "in" for library.
    e.userWords = {"book", {{"title"}, {"price", "priced"}, {"library", "in"}}};
    e.makeEmpty = [] { return std::make_shared<Book>(); };
    return e;
  }();
  return d;
}

// Author's books use DeleteRule::NoAction, not the cascade that Library uses, and name "author" as
// their inverse.
inline const EntityDescription& Author::entityDescription() {
  static const EntityDescription d = [] {
    EntityDescription e;
    e.name = "Author";
    e.properties = {
        PropertyDescription::attribute("name", AttributeType::String, false,
                                       PropertyDefault::value(std::string())),
        PropertyDescription::toOne("library", &Library::entityDescription, "authors"),
        PropertyDescription::toMany("books", &Book::entityDescription, "author",
                                    RelationshipOptions{DeleteRule::NoAction, 0, 0, "author"}),
    };
    // Like Book, an Author is owned through its library; unlike Book, it has no userWords.
    e.ownerRelationship = "library";
    e.makeEmpty = [] { return std::make_shared<Author>(); };
    return e;
  }();
  return d;
}

// Only Library is listed; Book and Author appear through the relationship properties that point to
// their descriptions. Version defaults to 1.0.0.
inline Schema librarySchema(SchemaVersion version = {1, 0, 0}) {
  return Schema({&Library::entityDescription()}, version);
}

// Gives the book no library or author; the caller attaches one, as saveAndStopUncleanly does with
// setLibrary.
inline std::shared_ptr<Book> makeBook(const std::string& title, double price = 1.0) {
  auto book = std::make_shared<Book>();
  book->setTitle(title);
  book->setPrice(price);
  return book;
}

// An empty optional gives an empty vector. Otherwise the titles come in list order, so a list of
// two books titled "A" then "B" gives {"A", "B"}.
template <class T>
std::vector<std::string> titles(const std::optional<std::vector<std::shared_ptr<T>>>& list) {
  std::vector<std::string> result;
  if (list) {
    // Compiles only for a T that has title(), which in this schema is Book.
    for (const auto& book : *list) result.push_back(book->title());
  }
  return result;
}

}  // namespace platform::testing
