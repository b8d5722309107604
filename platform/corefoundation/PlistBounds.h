// Structural checks run before libplist parses untrusted bytes, so that its recursive readers
// never meet input nested deeper than kMaxPropertyListDepth, cyclic, or expanding past
// propertyListExpansionBudget of its size (private to this folder).
#pragma once

#include <string_view>

namespace cf::detail {

// Array and dict elements nest at most kMaxPropertyListDepth deep (comments, CDATA and
// processing instructions skipped).
bool xmlWithinBounds(std::string_view xml);
// A sound trailer and offset table, every container's references in range, no cycle, depth at
// most kMaxPropertyListDepth, and what it expands to (kPropertyListValueCost per value plus the
// bytes of texts and data, a shared object counted at each use) within
// propertyListExpansionBudget of its size. *expands tells a refusal for passing that budget.
bool binaryWithinBounds(std::string_view bplist, bool* expands = nullptr);

} // namespace cf::detail
