// An element's computed record, which text runs styled alike share (see
// TMarroElText): a counted reference of one word. Elements live on one
// thread, so the count is a plain one. The document keeps one too, so that
// the runs of different parents can find the record to share.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "marro/css/css_properties.h"

namespace marro {

class TMarroCssRecord {
 public:
  // A new record of initial values.
  static TMarroCssRecord Create() {
    TMarroCssRecord Record;
    Record.Block_ = std::make_unique<TBlock>().release();
    return Record;
  }

  TMarroCssRecord() = default;
  TMarroCssRecord(const TMarroCssRecord& Other) : Block_(Other.Block_) {
    if (Block_) ++Block_->Refs;
  }
  TMarroCssRecord(TMarroCssRecord&& Other) noexcept : Block_(Other.Block_) {
    Other.Block_ = nullptr;
  }
  TMarroCssRecord& operator=(TMarroCssRecord Other) noexcept {
    std::swap(Block_, Other.Block_);
    return *this;
  }
  ~TMarroCssRecord() {
    if (Block_ && --Block_->Refs == 0) std::unique_ptr<TBlock>(Block_).reset();
  }

  TMarroCssProperties* get() const { return Block_ ? &Block_->Props : nullptr; }
  TMarroCssProperties* operator->() const { return get(); }
  TMarroCssProperties& operator*() const { return *get(); }
  // How many holders share the record.
  uint32_t use_count() const { return Block_ ? Block_->Refs : 0; }
  bool operator==(const TMarroCssRecord& Other) const { return Block_ == Other.Block_; }

 private:
  struct TBlock {
    TMarroCssProperties Props;
    uint32_t Refs = 1;
  };
  TBlock* Block_ = nullptr;
};

}  // namespace marro
