// One column of the tree's header.
#pragma once

#include "widgets/lcl_type.h"

namespace vorel {

class TVRHeader;

class TVorelTreeColumn : public widgets::TObject {
 public:
  explicit TVorelTreeColumn(TVRHeader* AOwner) : owner_(AOwner) {}
  TVRHeader* Owner() const { return owner_; }

 private:
  TVRHeader* owner_;
};

}  // namespace vorel
