// Sorting children by a column.
#include "vorel-tree/core.h"

namespace vorel {

void TBaseVorelTree::Sort(PVorelNode, TColumnIndex Column, TSortDirection, bool) {
  // Nothing to compare by without a column.
  if (Column <= NoColumn) return;
}

}  // namespace vorel
