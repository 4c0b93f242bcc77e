/*
 * Provides locale-aware text services on top of ICU: comparison and sort keys, UTF-8 repair and
 * trimming, grapheme and UTF-16 counting, number, currency and date formatting, NFC normalization,
 * and a lenient reader for typed amounts. Every locale-sensitive call resolves the locale through
 * Locale::currentIdentifier, which returns the mutex-guarded override if one is set and otherwise
 * reads the environment. Costly ICU objects are cached in thread_local maps keyed by that
 * identifier, so changing the locale switches to other cache entries rather than rebuilding old
 * ones. Amounts go from decode to amountSymbols to scanAmount, whose result readAmount,
 * amountFraction and amountDecimals each read in their own way.
 */
#include "platform/foundation/text.h"

#include <unicode/brkiter.h>
#include <unicode/coll.h>
#include <unicode/dcfmtsym.h>
#include <unicode/decimfmt.h>
#include <unicode/dtptngen.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>
#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/numfmt.h>
#include <unicode/uchar.h>
#include <unicode/ucurr.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/process_state/process_state.h"

namespace platform {

namespace {

// ---- locale ----

std::mutex gLocaleMutex;
// Holds an already normalized identifier, or stays empty when no override is set. Read and written
// only under gLocaleMutex.
std::string gLocaleOverride;

// "de-DE.UTF-8@euro" -> "de_DE". "C", "POSIX" or nothing names no preference: the screens
// then use "en_US" (the POSIX locale's own number formats are meant for machines).
std::string normalizeIdentifier(std::string_view text) {
  std::string id(text);
  // Everything from '@' and then from '.' is cut off before '-' becomes '_'. For example
  // "de-DE.UTF-8@euro" becomes "de-DE.UTF-8", then "de-DE", then "de_DE".
  if (auto at = id.find('@'); at != std::string::npos) id.erase(at);
  if (auto dot = id.find('.'); dot != std::string::npos) id.erase(dot);
  for (char& c : id) {
    if (c == '-') c = '_';
  }
  if (id.empty() || id == "C" || id == "POSIX") return "en_US";
  return id;
}

// ICU's fromUTF8 replaces ill-formed sequences with U+FFFD. repairedUtf8 depends on this.
icu::UnicodeString toUnicode(std::string_view text) {
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

std::string toUtf8(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}

// Built again on each call, so it always follows the current override or environment.
icu::Locale currentIcuLocale() { return icu::Locale(Locale::currentIdentifier().c_str()); }

// Per-thread caches: ICU collators and break iterators are not shared between threads.
// Case-insensitive collators per locale; `numeric` ones order digit runs by their value.
const icu::Collator* caseInsensitiveCollator(const std::string& localeId, bool numeric = false) {
  // Keyed by locale and the numeric flag, so a plain collator and a numeric collator for one
  // locale are kept apart.
  thread_local std::map<std::pair<std::string, bool>, std::unique_ptr<icu::Collator>> cache;
  auto it = cache.find({localeId, numeric});
  if (it != cache.end()) return it->second.get();
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(
      icu::Collator::createInstance(icu::Locale(localeId.c_str()), status));
  // An unknown or failing locale falls back to the root collation. If that also fails, the pointer
  // stays null.
  if (U_FAILURE(status) || !collator) {
    status = U_ZERO_ERROR;
    collator.reset(icu::Collator::createInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) collator.reset();
  }
  if (collator) {
    // Secondary strength ignores case but keeps accents, so "a" equals "A" while "a" and "á" still
    // differ.
    collator->setStrength(icu::Collator::SECONDARY);
    if (numeric) {
      status = U_ZERO_ERROR;
      // With numeric collation, digit runs compare by value, so "file2" sorts before "file10".
      collator->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    }
  }
  // A null collator is cached too, so a failed creation is not retried on this thread. Callers
  // then take their own fallback.
  return cache.emplace(std::make_pair(localeId, numeric), std::move(collator)).first->second.get();
}

icu::BreakIterator* characterIterator() {
  // The lambda runs once per thread. A failed creation stays null for the life of the thread, and
  // callers fall back to counting code points.
  thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> created(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) created.reset();
    return created;
  }();
  return iterator.get();
}

const icu::Normalizer2* nfc() {
  UErrorCode status = U_ZERO_ERROR;
  // The NFC instance belongs to ICU and is shared, so it is never deleted here.
  const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
  return U_FAILURE(status) ? nullptr : normalizer;
}

icu::UnicodeString normalized(const icu::UnicodeString& text) {
  const icu::Normalizer2* normalizer = nfc();
  if (normalizer == nullptr) return text;
  UErrorCode status = U_ZERO_ERROR;
  icu::UnicodeString result = normalizer->normalize(text, status);
  // On any normalization failure the input comes back unchanged rather than an empty string.
  return U_FAILURE(status) ? text : result;
}

// UAX white space includes line and paragraph separators as well as CR and LF, so one test covers
// both spaces and newlines.
bool isWhitespaceOrNewline(UChar32 c) { return u_isUWhiteSpace(c) != 0; }

}  // namespace

std::string Locale::identifierFromEnvironment() {
  // LC_ALL takes precedence over LANG. An unset or empty variable is skipped, and if neither is
  // usable the result is "en_US".
  for (const char* name : {"LC_ALL", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && value[0] != '\0') return normalizeIdentifier(value);
  }
  return normalizeIdentifier("");
}

std::string Locale::currentIdentifier() {
  {
    // The lock covers only the override read; the environment is read after it is released.
    std::lock_guard lock(gLocaleMutex);
    if (!gLocaleOverride.empty()) return gLocaleOverride;
  }
  return identifierFromEnvironment();
}

void Locale::setCurrent(std::string_view identifier) {
  // Each call registers a reset callback that clears the override again. The unary plus turns the
  // captureless lambda into a plain function pointer.
  addProcessStateReset(+[] { Locale::setCurrent(""); });
  std::lock_guard lock(gLocaleMutex);
  // An empty identifier clears the override so the environment applies again. Any other identifier
  // is normalized, so "C" is stored as "en_US".
  gLocaleOverride = identifier.empty() ? std::string() : normalizeIdentifier(identifier);
}

namespace {
std::weak_ordering collate(std::string_view a, std::string_view b, bool numeric) {
  const icu::Collator* collator = caseInsensitiveCollator(Locale::currentIdentifier(), numeric);
  if (collator != nullptr) {
    UErrorCode status = U_ZERO_ERROR;
    // Compares the UTF-8 bytes directly, with no UTF-16 copies of either side.
    UCollationResult result = collator->compareUTF8(
        icu::StringPiece(a.data(), static_cast<int32_t>(a.size())),
        icu::StringPiece(b.data(), static_cast<int32_t>(b.size())), status);
    if (U_SUCCESS(status)) {
      if (result == UCOL_LESS) return std::weak_ordering::less;
      if (result == UCOL_GREATER) return std::weak_ordering::greater;
      return std::weak_ordering::equivalent;
    }
  }
  // No collator: fall back to folded code-point order.
  icu::UnicodeString left = toUnicode(a);
  icu::UnicodeString right = toUnicode(b);
  // Without a collator, case-folded UTF-16 code-unit order is used, which ignores locale rules and
  // accents-as-secondary.
  int8_t order = left.caseCompare(right, U_FOLD_CASE_DEFAULT);
  return order < 0 ? std::weak_ordering::less
                   : order > 0 ? std::weak_ordering::greater : std::weak_ordering::equivalent;
}
}  // namespace

std::weak_ordering localizedCaseInsensitiveCompare(std::string_view a, std::string_view b) {
  return collate(a, b, /*numeric=*/false);
}

// Byte-wise comparison of two keys built under the same locale gives the same order as
// localizedCaseInsensitiveCompare. Keys built under different locales are not comparable.
std::string localizedCaseInsensitiveSortKey(std::string_view text) {
  const icu::UnicodeString unicode = toUnicode(text);
  if (const icu::Collator* collator = caseInsensitiveCollator(Locale::currentIdentifier())) {
    // The key's length, then the key (which ends with a NUL the comparison needs not).
    std::string key(static_cast<std::size_t>(collator->getSortKey(unicode, nullptr, 0)), '\0');
    if (!key.empty()) {
      collator->getSortKey(unicode, reinterpret_cast<uint8_t*>(key.data()), static_cast<int32_t>(key.size()));
      key.pop_back();
      return key;
    }
  }
  // No collator: the folded text's UTF-16 units, most significant byte first (the fallback
  // comparison's order).
  icu::UnicodeString folded = unicode;
  folded.foldCase(U_FOLD_CASE_DEFAULT);
  std::string key;
  key.reserve(static_cast<std::size_t>(folded.length()) * 2);
  for (int32_t i = 0; i < folded.length(); ++i) {
    const char16_t unit = folded.charAt(i);
    // Each unit is written high byte first, so 'a' (0x0061) becomes 0x00 0x61. Lexicographic byte
    // order then equals code-unit order, which matches the fallback comparison.
    key.push_back(static_cast<char>(unit >> 8));
    key.push_back(static_cast<char>(unit & 0xFF));
  }
  return key;
}

std::weak_ordering localizedStandardCompare(std::string_view a, std::string_view b) {
  return collate(a, b, /*numeric=*/true);
}

std::string repairedUtf8(std::string_view text) {
  // Most text is valid: check first and copy as it is.
  int32_t offset = 0;
  const auto length = static_cast<int32_t>(text.size());
  bool valid = true;
  while (offset < length) {
    UChar32 c;
    // U8_NEXT sets c negative at the first ill-formed sequence, and the scan stops there.
    U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), offset, length, c);
    if (c < 0) {
      valid = false;
      break;
    }
  }
  if (valid) return std::string(text);
  // Only invalid text pays for the round trip, in which each bad sequence becomes U+FFFD.
  return toUtf8(toUnicode(text));
}

bool localizedCaseInsensitiveContains(std::string_view text, std::string_view part) {
  // An empty part matches nothing here, not everything.
  if (part.empty()) return false;
  const std::string language = currentIcuLocale().getLanguage();
  // For Turkish and Azerbaijani, folding uses the Turkic mappings of dotted and dotless I, so "I"
  // folds to "ı" instead of "i".
  const uint32_t options = (language == "tr" || language == "az") ? U_FOLD_CASE_EXCLUDE_SPECIAL_I
                                                                  : U_FOLD_CASE_DEFAULT;
  // Both sides are folded and then NFC-normalized, so a precomposed "é" matches "e" followed by a
  // combining acute.
  icu::UnicodeString haystack = normalized(toUnicode(text).foldCase(options));
  icu::UnicodeString needle = normalized(toUnicode(part).foldCase(options));
  if (needle.isEmpty()) return false;
  return haystack.indexOf(needle) >= 0;
}

std::string trimmingWhitespaceAndNewlines(std::string_view text) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const int32_t length = static_cast<int32_t>(text.size());
  int32_t start = 0;
  while (start < length) {
    int32_t next = start;
    UChar32 c;
    U8_NEXT(bytes, next, length, c);
    // The scan stops at an ill-formed byte as well as at non-whitespace, so invalid bytes are
    // never trimmed away.
    if (c < 0 || !isWhitespaceOrNewline(c)) break;
    start = next;
  }
  int32_t end = length;
  while (end > start) {
    int32_t previous = end;
    UChar32 c;
    // start is the lower bound, so the backward scan cannot step into bytes already trimmed from
    // the front.
    U8_PREV(bytes, start, previous, c);
    if (c < 0 || !isWhitespaceOrNewline(c)) break;
    end = previous;
  }
  // Returns a slice of the original bytes; the interior is not re-encoded.
  return std::string(text.substr(static_cast<size_t>(start), static_cast<size_t>(end - start)));
}

std::string lowercased(std::string_view text) {
  icu::UnicodeString unicode = toUnicode(text);
  // Uses the root locale, so "I" lowers to "i" whatever the current locale is.
  unicode.toLower(icu::Locale::getRoot());
  return toUtf8(unicode);
}

size_t graphemeCount(std::string_view text) {
  if (text.empty()) return 0;
  icu::UnicodeString unicode = toUnicode(text);
  icu::BreakIterator* iterator = characterIterator();
  if (iterator == nullptr) return static_cast<size_t>(unicode.countChar32());
  iterator->setText(unicode);
  size_t count = 0;
  // Each next() returns the end of one user-perceived character, so "e" followed by a combining
  // acute counts as 1.
  for (int32_t at = iterator->next(); at != icu::BreakIterator::DONE; at = iterator->next()) {
    ++count;
  }
  return count;
}

std::string graphemePrefix(std::string_view text, size_t count) {
  icu::UnicodeString unicode = toUnicode(text);
  icu::BreakIterator* iterator = characterIterator();
  if (iterator == nullptr) return toUtf8(unicode);
  iterator->setText(unicode);
  int32_t end = 0;
  // A count of 0 yields an empty string. A count larger than the number of clusters yields the
  // whole text.
  for (size_t i = 0; i < count; ++i) {
    int32_t next = iterator->next();
    if (next == icu::BreakIterator::DONE) break;
    end = next;
  }
  return toUtf8(unicode.tempSubString(0, end));
}

std::string lastGrapheme(std::string_view text) {
  if (text.empty()) return {};
  icu::UnicodeString unicode = toUnicode(text);
  icu::BreakIterator* iterator = characterIterator();
  if (iterator == nullptr) return toUtf8(unicode.tempSubString(unicode.moveIndex32(unicode.length(), -1)));
  iterator->setText(unicode);
  // last() is the text's end, and previous() is the start of the final cluster.
  int32_t end = iterator->last();
  int32_t start = iterator->previous();
  if (start == icu::BreakIterator::DONE) start = 0;
  return toUtf8(unicode.tempSubString(start, end - start));
}

// Counts UTF-16 units after bad bytes become U+FFFD, so a character outside the BMP, such as an
// emoji, counts 2.
size_t utf16Count(std::string_view text) { return static_cast<size_t>(toUnicode(text).length()); }

std::string utf16Prefix(std::string_view text, size_t units) {
  icu::UnicodeString unicode = toUnicode(text);
  if (units >= static_cast<size_t>(unicode.length())) return toUtf8(unicode);
  auto end = static_cast<int32_t>(units);
  // Never splits a surrogate pair. For "a😀" with units 2, unit 1 is a lead surrogate, so end drops
  // to 1 and the result is "a".
  if (end > 0 && U16_IS_LEAD(unicode.charAt(end - 1))) --end;
  return toUtf8(unicode.tempSubString(0, end));
}

bool isNumericCharacter(std::string_view character) {
  if (character.empty()) return false;
  const auto* bytes = reinterpret_cast<const uint8_t*>(character.data());
  int32_t at = 0;
  UChar32 c;
  // Only the first code point is examined; anything after it is ignored.
  U8_NEXT(bytes, at, static_cast<int32_t>(character.size()), c);
  if (c < 0) return false;
  // Any code point with a numeric value qualifies, including non-ASCII digits, "½" and Roman
  // numeral characters, not only '0' to '9'.
  return u_getNumericValue(c) != U_NO_NUMERIC_VALUE;
}

std::string decimalSeparator() {
  // Loading a locale's number symbols is dear and every render of a cost field asks: the
  // separator is kept per locale on each thread.
  thread_local std::map<std::string, std::string, std::less<>> cache;
  const std::string localeId = Locale::currentIdentifier();
  if (auto it = cache.find(localeId); it != cache.end()) return it->second;
  UErrorCode status = U_ZERO_ERROR;
  icu::DecimalFormatSymbols symbols(icu::Locale(localeId.c_str()), status);
  std::string separator = U_FAILURE(status) ? std::string()
                                            : toUtf8(symbols.getSymbol(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol));
  // Falls back to "." when the locale's symbols cannot be loaded or are empty.
  if (separator.empty()) separator = ".";
  return cache.emplace(localeId, std::move(separator)).first->second;
}

std::string currencyCode() {
  UErrorCode status = U_ZERO_ERROR;
  UChar buffer[8] = {};
  int32_t length = ucurr_forLocale(Locale::currentIdentifier().c_str(), buffer, 8, &status);
  // A locale without a region usually has no currency, and that case ends here with "USD". So does
  // any result that is not a three-unit code.
  if (U_FAILURE(status) || length != 3) return "USD";
  return toUtf8(icu::UnicodeString(buffer, length));
}

std::string formatCurrency(double amount) { return formatCurrency(amount, currencyCode()); }

std::string formatCurrency(double amount, std::string_view code) {
  // One formatter per locale and currency on each thread; lists format many amounts.
  thread_local std::map<std::string, std::unique_ptr<icu::NumberFormat>> cache;
  const std::string localeId = Locale::currentIdentifier();
  // Any code that is not exactly three bytes is replaced by "USD". The cache key then looks like
  // "de_DE|EUR".
  const std::string currency(code.size() == 3 ? code : std::string_view("USD"));
  const std::string key = localeId + "|" + currency;
  auto it = cache.find(key);
  if (it == cache.end()) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> format(
        icu::NumberFormat::createInstance(icu::Locale(localeId.c_str()), UNUM_CURRENCY, status));
    if (U_FAILURE(status)) format.reset();
    if (format) {
      icu::UnicodeString code16 = toUnicode(currency);
      // setCurrency expects a NUL-terminated ISO code, which getTerminatedBuffer supplies.
      format->setCurrency(code16.getTerminatedBuffer(), status);
    }
    // A failed formatter is cached as null, so later amounts with the same key go straight to
    // doubleDescription.
    it = cache.emplace(key, std::move(format)).first;
  }
  if (!it->second) return doubleDescription(amount);
  icu::UnicodeString result;
  it->second->format(amount, result);
  return toUtf8(result);
}

namespace {
std::string formatDateIn(Date date, std::string_view skeleton, icu::TimeZone* zone) {
  // Takes ownership of zone, which may be null. The format adopts it below; if the function
  // returns early, owned deletes it.
  std::unique_ptr<icu::TimeZone> owned(zone);
  const icu::Locale locale = currentIcuLocale();
  UErrorCode status = U_ZERO_ERROR;
  // Building a pattern generator is slow: keep the generated pattern per locale and skeleton.
  thread_local std::map<std::string, icu::UnicodeString> patterns;
  const std::string key = std::string(locale.getName()) + "|" + std::string(skeleton);
  auto it = patterns.find(key);
  if (it == patterns.end()) {
    std::unique_ptr<icu::DateTimePatternGenerator> generator(
        icu::DateTimePatternGenerator::createInstance(locale, status));
    // Failures are not cached, so the generator is tried again on the next call.
    if (U_FAILURE(status) || !generator) return {};
    icu::UnicodeString generated = generator->getBestPattern(toUnicode(skeleton), status);
    if (U_FAILURE(status)) return {};
    it = patterns.emplace(key, generated).first;
  }
  const icu::UnicodeString& pattern = it->second;
  // An empty pattern is cached, and this skeleton then always formats as an empty string for this
  // locale.
  if (pattern.isEmpty()) return {};
  icu::SimpleDateFormat format(pattern, locale, status);
  if (U_FAILURE(status)) return {};
  if (owned) format.adoptTimeZone(owned.release());
  icu::UnicodeString result;
  // ICU dates are milliseconds since 1970. Without an adopted zone, the format keeps ICU's default
  // time zone.
  format.format(date.timeIntervalSince1970() * 1000.0, result);
  return toUtf8(result);
}
}  // namespace

std::string formatDate(Date date, std::string_view skeleton) {
  return formatDateIn(date, skeleton, nullptr);
}

std::string formatDate(Date date, std::string_view skeleton, std::string_view timeZone) {
  return formatDateIn(date, skeleton, icu::TimeZone::createTimeZone(toUnicode(timeZone)));
}

std::string nfcNormalized(std::string_view text) {
  // Text of ASCII characters alone is in NFC already.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return std::string(text);
  }
  return toUtf8(normalized(toUnicode(text)));
}

std::strong_ordering codePointCompare(std::string_view a, std::string_view b) {
  // UTF-8 byte order is code-point order.
  const std::string left = nfcNormalized(a);
  const std::string right = nfcNormalized(b);
  int order = left.compare(right);
  return order < 0 ? std::strong_ordering::less
                   : order > 0 ? std::strong_ordering::greater : std::strong_ordering::equal;
}

std::optional<double> parseDouble(std::string_view text) {
  // from_chars takes no leading '+', which user text may carry.
  if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
    // Only one '+' is stripped, so "++1" and "+-1" are rejected.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) return std::nullopt;
  }
  if (text.empty()) return std::nullopt;
  double value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, error] = std::from_chars(text.data(), end, value, std::chars_format::general);
  // Trailing characters, out-of-range values and the "inf" and "nan" spellings that from_chars
  // accepts all return nullopt.
  if (error != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

namespace {

// What an amount is read with in one locale, kept per locale on each thread.
struct AmountSymbols {
  // Used only by groupsByTwo to build the locale's number format on demand.
  std::string localeId;
  UChar32 decimal = '.';
  UChar32 grouping = ',';
  // Empty when the locale's symbols cannot be loaded.
  std::u32string currencySymbol;  // "$", "€", "CHF"
  // Whether groups after the first thousand hold two digits ("1,00,000"). The locale's number
  // format, dear to build, is asked only when a text holds such a group.
  mutable std::optional<bool> byTwo;
  bool groupsByTwo() const {
    if (!byTwo) {
      UErrorCode status = U_ZERO_ERROR;
      std::unique_ptr<icu::NumberFormat> format(
          icu::NumberFormat::createInstance(icu::Locale(localeId.c_str()), UNUM_DECIMAL, status));
      auto* decimalFormat = dynamic_cast<icu::DecimalFormat*>(format.get());
      byTwo = U_SUCCESS(status) && decimalFormat && decimalFormat->getSecondaryGroupingSize() == 2;
    }
    return *byTwo;
  }
};

std::u32string codePoints(const icu::UnicodeString& text) {
  std::u32string out;
  // moveIndex32 steps over a whole surrogate pair, so each element is one full code point.
  for (int32_t i = 0; i < text.length(); i = text.moveIndex32(i, 1)) out.push_back(static_cast<char32_t>(text.char32At(i)));
  return out;
}

const AmountSymbols& amountSymbols() {
  // std::map nodes never move, so the returned reference stays valid after later locales are added
  // on this thread.
  thread_local std::map<std::string, AmountSymbols, std::less<>> cache;
  const std::string localeId = Locale::currentIdentifier();
  if (auto it = cache.find(localeId); it != cache.end()) return it->second;
  AmountSymbols found;
  const icu::Locale locale(localeId.c_str());
  UErrorCode status = U_ZERO_ERROR;
  icu::DecimalFormatSymbols symbols(locale, status);
  if (U_SUCCESS(status)) {
    auto single = [&](icu::DecimalFormatSymbols::ENumberFormatSymbol which, UChar32 fallback) {
      const icu::UnicodeString& symbol = symbols.getSymbol(which);
      // A decimal or grouping symbol longer than one code point falls back to '.' or ','.
      return symbol.countChar32() == 1 ? symbol.char32At(0) : fallback;
    };
    found.decimal = single(icu::DecimalFormatSymbols::kDecimalSeparatorSymbol, '.');
    found.grouping = single(icu::DecimalFormatSymbols::kGroupingSeparatorSymbol, ',');
    found.currencySymbol = codePoints(symbols.getSymbol(icu::DecimalFormatSymbols::kCurrencySymbol));
  }
  found.localeId = localeId;
  return cache.emplace(localeId, std::move(found)).first->second;
}

bool isAsciiLetter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isCurrencySign(char32_t c) { return u_charType(static_cast<UChar32>(c)) == U_CURRENCY_SYMBOL; }
// '-', '+' and U+2212 MINUS SIGN. Only '+' makes an amount positive.
bool isSignChar(char32_t c) { return c == '-' || c == '+' || c == 0x2212; }
bool isBlank(char32_t c) { return isWhitespaceOrNewline(static_cast<UChar32>(c)); }

// A currency code ICU knows, in any case ("EUR", "usd").
bool isCurrencyCode(std::u32string_view letters) {
  if (letters.size() != 3) return false;
  UChar code[4] = {};
  for (std::size_t i = 0; i < 3; ++i) {
    if (!isAsciiLetter(letters[i])) return false;
    // Letters are uppercased because ucurr_isAvailable expects the upper-case code.
    code[i] = static_cast<UChar>(letters[i] >= 'a' ? letters[i] - 'a' + 'A' : letters[i]);
  }
  UErrorCode status = U_ZERO_ERROR;
  // Any date range is accepted, so historic codes count as known as well.
  return ucurr_isAvailable(code, U_DATE_MIN, U_DATE_MAX, &status) && U_SUCCESS(status);
}

// The length of the currency sign or code that `text` starts with, or 0: the locale's own
// symbol, a run of currency signs with up to three letters before it ("US$"), or a known
// code standing apart from other letters.
std::size_t currencyAt(std::u32string_view text, const AmountSymbols& symbols) {
  // Checks that the match is not followed by another letter.
  auto standsApart = [&](std::size_t length) { return length == text.size() || !u_isalpha(static_cast<UChar32>(text[length])); };
  const std::u32string& own = symbols.currencySymbol;
  if (!own.empty() && text.starts_with(own) && standsApart(own.size())) return own.size();
  std::size_t letters = 0;
  while (letters < text.size() && letters < 4 && isAsciiLetter(text[letters])) ++letters;
  std::size_t signs = letters;
  while (signs < text.size() && isCurrencySign(text[signs])) ++signs;
  // "US$5" gives letters 2 and signs 3, so it returns 3. "$5" returns 1. "ABCD$" has four letters
  // and does not match here.
  if (signs > letters && letters <= 3) return signs;
  // "EUR 5" returns 3 because ' ' is not a letter, while "EURO" returns 0.
  if (letters == 3 && standsApart(3) && isCurrencyCode(text.substr(0, 3))) return 3;
  return 0;
}

// Space, U+00A0 no-break space, U+202F narrow no-break space and U+2009 thin space. These can only
// group digits, never mark decimals.
bool isSpaceGrouping(char32_t c) { return c == ' ' || c == 0x00A0 || c == 0x202F || c == 0x2009; }

}  // namespace

namespace {

// A text as code points, with the byte offset in the text where each begins (and one past the
// end). A sequence that is not UTF-8 reads as U+FFFD.
struct CodePoints {
  std::u32string points;
  std::vector<std::size_t> offsets;
};

CodePoints decode(std::string_view text) {
  CodePoints decoded;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t at = 0; at < length;) {
    // An offset is recorded before each code point, and one more for the end, so offsets has one
    // entry more than points.
    decoded.offsets.push_back(static_cast<std::size_t>(at));
    UChar32 c;
    U8_NEXT(bytes, at, length, c);
    decoded.points.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  decoded.offsets.push_back(text.size());
  return decoded;
}

bool isZeros(const std::string& digits) { return !digits.empty() && digits.find_first_not_of('0') == std::string::npos; }

// What readAmount finds in a text: the amount, and which of its code points are the decimal
// mark and the digits after it.
struct AmountScan {
  std::optional<double> value;
  std::optional<std::size_t> mark;  // index of the decimal mark
  std::size_t fractionEnd = 0;      // one past the last digit after it
  bool exponent = false;
  std::size_t decimals = 0;  // decimal places of the amount as written
};

// The decimal places of the number whose digits are `integer` then `fraction`, times ten to
// `exponent` (digits of a decimal exponent, signed or not), trailing zeros not counted.
std::size_t writtenDecimals(const std::string& integer, const std::string& fraction, const std::string& exponent) {
  // For "1.250": digits "1250", last nonzero at index 2, one trailing zero, so places = 3 - 0 - 1
  // = 2. With exponent "-2", places = 3 + 2 - 1 = 4.
  const std::string digits = integer + fraction;
  const std::size_t last = digits.find_last_not_of('0');
  if (last == std::string::npos) return 0;
  long long power = 0;
  if (!exponent.empty()) {
    const char* from = exponent.data() + (exponent.front() == '+' ? 1 : 0);
    if (std::from_chars(from, exponent.data() + exponent.size(), power).ec != std::errc()) {
      // An exponent too long for long long is clamped to int limits. These are large enough to
      // decide the sign of places without overflowing the subtraction.
      power = exponent.front() == '-' ? std::numeric_limits<int>::min() : std::numeric_limits<int>::max();
    }
  }
  const long long places = static_cast<long long>(fraction.size()) - power - static_cast<long long>(digits.size() - 1 - last);
  return places > 0 ? static_cast<std::size_t>(places) : 0;
}

AmountScan scanAmount(std::u32string_view all, const AmountSymbols& symbols) {
  AmountScan scan;
  std::u32string_view rest(all);
  auto trim = [&] {
    while (!rest.empty() && isBlank(rest.front())) rest.remove_prefix(1);
    while (!rest.empty() && isBlank(rest.back())) rest.remove_suffix(1);
  };
  trim();

  // A sign and a currency before the number, in either order, or a currency after it.
  bool negative = false, signed_ = false, currency = false;
  // Two rounds accept a sign and a currency in either order, such as "-$5" and "$-5". Each is
  // taken at most once.
  for (int round = 0; round < 2; ++round) {
    if (!signed_ && !rest.empty() && isSignChar(rest.front())) {
      negative = rest.front() != '+';
      signed_ = true;
      rest.remove_prefix(1);
      trim();
    }
    if (!currency) {
      if (std::size_t length = currencyAt(rest, symbols)) {
        currency = true;
        rest.remove_prefix(length);
        trim();
      }
    }
  }
  // Only when no currency came first. The longest suffix is tried first, and a candidate that
  // starts inside a word is skipped. For "5 EUR", the candidates "5 EUR" and " EUR" fail, and
  // "EUR" (preceded by ' ') is removed.
  if (!currency) {
    constexpr std::size_t kLongestSuffix = 8;
    for (std::size_t length = std::min(rest.size(), kLongestSuffix); length > 0; --length) {
      const std::size_t from = rest.size() - length;
      if (from > 0 && u_isalpha(static_cast<UChar32>(rest[from - 1]))) continue;
      if (currencyAt(rest.substr(from), symbols) == length) {
        rest.remove_suffix(length);
        trim();
        break;
      }
    }
  }
  // Where rest begins within all, so that separator positions and fractionEnd are indices into the
  // whole text.
  const std::size_t restAt = static_cast<std::size_t>(rest.data() - all.data());

  // Digit groups and the separators between them (with where each stands); then an exponent.
  std::vector<std::string> groups(1);
  std::vector<char32_t> separators;
  std::vector<std::size_t> separatorAt;
  std::size_t numberEnd = rest.size();
  std::string exponent;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    const char32_t c = rest[i];
    const UChar32 u = static_cast<UChar32>(c);
    if (u_charType(u) == U_DECIMAL_DIGIT_NUMBER) {
      // Any Unicode decimal digit, such as Arabic-Indic digits, is stored as its ASCII digit.
      groups.back() += static_cast<char>('0' + u_charDigitValue(u));
    } else if (c == '.' || c == ',' || u == symbols.decimal || u == symbols.grouping || isSpaceGrouping(c) || c == '\'' ||
               c == 0x2019) {
      separators.push_back(c);
      separatorAt.push_back(restAt + i);
      groups.emplace_back();
    } else if ((c == 'e' || c == 'E') && !groups.back().empty()) {
      numberEnd = i;
      std::size_t j = i + 1;
      if (j < rest.size() && isSignChar(rest[j])) exponent += rest[j++] == '+' ? '+' : '-';
      for (; j < rest.size() && rest[j] >= '0' && rest[j] <= '9'; ++j) exponent += static_cast<char>(rest[j]);
      if (j != rest.size() || exponent.empty() || exponent.back() < '0' || exponent.back() > '9') return scan;
      break;
    } else {
      // Any other character means the text is not an amount.
      return scan;
    }
  }

  // Which separator, if any, is the decimal one. A first group of zeros groups nothing: no one
  // writes thousands after a lone "0", so a mark after it is the decimal one ("0,500" is 0.5).
  auto canBeDecimal = [&](char32_t c) { return c == '.' || c == ',' || static_cast<UChar32>(c) == symbols.decimal; };
  std::optional<std::size_t> decimal;
  std::optional<char32_t> lastKind;
  for (char32_t c : separators) {
    if (canBeDecimal(c)) lastKind = c;
  }
  if (lastKind) {
    std::vector<char32_t> distinct;
    std::size_t count = 0, at = 0;
    for (std::size_t i = 0; i < separators.size(); ++i) {
      const char32_t c = separators[i];
      if (!canBeDecimal(c)) continue;
      if (std::find(distinct.begin(), distinct.end(), c) == distinct.end()) distinct.push_back(c);
      if (c == *lastKind) {
        ++count;
        at = i;
      }
    }
    // With two kinds of mark, as in "1.234,5", the last kind must occur exactly once and is taken
    // as decimal. "1,234.567.8" is rejected.
    if (distinct.size() > 1) {
      if (count != 1) return scan;
      decimal = at;
    } else if (count == 1) {
      const bool groupsThousands = groups[at + 1].size() == 3 && at + 1 == separators.size() && !groups[at].empty() &&
                                   groups[at].size() <= 3 && !isZeros(groups[0]) &&
                                   static_cast<UChar32>(*lastKind) != symbols.decimal;
      if (!groupsThousands) decimal = at;
    }
  }
  // The decimal mark must be the last separator: "1.5 000" is rejected.
  if (decimal && *decimal + 1 != separators.size()) return scan;  // nothing groups the fraction

  const std::size_t integerGroups = decimal ? *decimal + 1 : groups.size();
  if (integerGroups > 1) {
    if (!exponent.empty()) return scan;
    // "1,00,000" passes only where groupsByTwo holds. Grouped digits combined with an exponent are
    // rejected.
    if (groups[0].empty() || groups[0].size() > 3 || isZeros(groups[0])) return scan;
    for (std::size_t i = 1; i < integerGroups; ++i) {
      const std::size_t size = groups[i].size();
      const bool last = i + 1 == integerGroups;
      if (!(size == 3 || (!last && size == 2 && symbols.groupsByTwo()))) return scan;
    }
  }
  std::string integer;
  for (std::size_t i = 0; i < integerGroups; ++i) integer += groups[i];
  const std::string fraction = decimal ? groups.back() : std::string();
  if (integer.empty() && fraction.empty()) return scan;  // no digit at all
  // Rebuilds the number as ASCII for parseDouble. ",5" becomes "0.5", and a minus sign is
  // prepended when negative.
  std::string number = (negative ? "-" : "") + (integer.empty() ? std::string("0") : integer);
  if (!fraction.empty()) number += "." + fraction;
  if (!exponent.empty()) number += "e" + exponent;
  scan.value = parseDouble(number);
  if (scan.value) scan.decimals = writtenDecimals(integer, fraction, exponent);
  if (scan.value && decimal) {
    scan.mark = separatorAt[*decimal];
    // numberEnd is where an exponent begins, or the end of rest. A suffix currency has already
    // been cut from rest, so it lies outside the fraction.
    scan.fractionEnd = restAt + numberEnd;
  }
  scan.exponent = !exponent.empty();
  return scan;
}

}  // namespace

std::optional<double> readAmount(std::string_view text) { return scanAmount(decode(text).points, amountSymbols()).value; }

std::optional<AmountFraction> amountFraction(std::string_view text) {
  const AmountSymbols& symbols = amountSymbols();
  const CodePoints decoded = decode(text);
  const AmountScan scan = scanAmount(decoded.points, symbols);
  // Exponent forms and amounts without a decimal mark have no fraction to report.
  if (!scan.mark || scan.exponent) return std::nullopt;
  AmountFraction fraction;
  // begin and end are byte offsets into text. fractionEnd may equal the number of code points, and
  // the extra end entry in offsets covers that index.
  fraction.begin = decoded.offsets[*scan.mark + 1];
  fraction.end = decoded.offsets[scan.fractionEnd];
  fraction.digits = scan.fractionEnd - *scan.mark - 1;
  // Typed on with another mark ("1.234" going on as "1.234,50") or the same one again
  // ("1,234" as "1,234,567" where "," is the decimal comma), the mark may yet turn out to group
  // thousands; the reading of each such text tells.
  fraction.settled = true;
  for (const char32_t mark : {char32_t('.'), char32_t(','), static_cast<char32_t>(symbols.decimal)}) {
    for (const std::u32string_view digits : {std::u32string_view(U"0"), std::u32string_view(U"000")}) {
      std::u32string longer = decoded.points;
      longer += mark;
      longer += digits;
      const AmountScan next = scanAmount(longer, symbols);
      // A differing mark includes none at all. For example, "1.234" in en_US reads as 1234.0 once
      // ",0" is appended, so it is not settled.
      if (next.value && next.mark != scan.mark) fraction.settled = false;
    }
  }
  return fraction;
}

std::optional<std::size_t> amountDecimals(std::string_view text) {
  const AmountScan scan = scanAmount(decode(text).points, amountSymbols());
  // Unlike amountFraction, this also answers for exponent forms, such as 2 for "1.25e0".
  if (!scan.value) return std::nullopt;
  return scan.decimals;
}

std::string localizedDoubleDescription(double value) {
  std::string text = doubleDescription(value);
  if (std::isfinite(value) && text.find('e') != std::string::npos) {
    // The shortest digits in plain form.
    char buffer[400];
    // to_chars with no precision gives the shortest digits that round-trip, so 1e20 becomes
    // "100000000000000000000". Every finite double's fixed form fits the buffer.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    text.assign(buffer, result.ptr);
    if (text.find('.') == std::string::npos) text += ".0";
  }
  const auto point = text.find('.');
  // nan and inf have no point and are returned unchanged.
  if (point == std::string::npos) return text;
  const UChar32 mark = amountSymbols().decimal;
  char encoded[U8_MAX_LENGTH];
  int32_t length = 0;
  UBool error = false;
  U8_APPEND(reinterpret_cast<uint8_t*>(encoded), length, U8_MAX_LENGTH, mark, error);
  if (error) return text;
  // The '.' becomes the locale's decimal mark encoded as UTF-8, so "1.5" becomes "1,5" in de_DE.
  return text.replace(point, 1, encoded, static_cast<std::size_t>(length));
}

std::string doubleDescription(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  char buffer[64];
  const double magnitude = std::fabs(value);
  // Plain form is used for zero and magnitudes from 1e-4 up to 2^53. Anything else is written in
  // scientific form, such as "1e+20".
  const bool plain = value == 0 || (magnitude >= 1e-4 && magnitude < 9007199254740992.0);
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                              plain ? std::chars_format::fixed : std::chars_format::scientific);
  std::string text(buffer, result.ptr);
  // Whole numbers get ".0", so 3 becomes "3.0", 0 becomes "0.0" and -0.0 becomes "-0.0".
  if (plain && text.find('.') == std::string::npos) text += ".0";
  return text;
}

}  // namespace platform
