// Writing a value as a binary property list ("bplist00") in time linear in its size: equal
// scalars (texts, numbers, dates, data, identifiers) are written once and shared, as the format
// allows; containers each once. A keyed archive of tens of thousands of objects is written
// as fast, object for object, as one of ten.
#pragma once

#include "platform/corefoundation/Value.h"

#include <optional>

namespace cf {

// nullopt for what no property list holds: a text or key that is not UTF-8 or holds a NUL,
// a date out of range, nesting deeper than kMaxPropertyListDepth.
std::optional<Bytes> binaryPropertyListData(const Value& value);

} // namespace cf
