#pragma once
// Bordered tables for terminals: a square single-line border, the header row
// under the top border, a separator under the header, body rows without
// lines between them. Cells are padded by one blank on each side, left
// aligned, never wrapped or cut; a column is as wide as its widest cell.

#include <string>
#include <vector>

#include "internal/term/style.h"

namespace term {

struct TableStyles {
  Style border;  // the border characters
  Style header;  // header cells
  Style cell;    // body cells (a cell that holds its own colours keeps them)
};

/// The table as text, every line ending with a line break.
std::string RenderBorderedTable(const std::vector<std::string>& headers,
                                const std::vector<std::vector<std::string>>& rows, const TableStyles& styles);

}  // namespace term
