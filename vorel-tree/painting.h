// Bridge from the tree's painting to the Marro canvas: the image cache.
#pragma once

namespace marro {
class TMarroCanvas;
}

namespace vorel {

// Canvas images made from image-list entries, kept per list, size and effect.
class TTreeImageCache {
 public:
  explicit TTreeImageCache(marro::TMarroCanvas* ACanvas) : canvas_(ACanvas) {}
  marro::TMarroCanvas* Canvas() const { return canvas_; }

 private:
  marro::TMarroCanvas* canvas_;
};

}  // namespace vorel
