// The window that shows the tree's hints and tooltips.
#pragma once

#include "widgets/lcl_type.h"

namespace vorel {

class TVorelTreeHintWindow : public widgets::TObject {};

}  // namespace vorel
