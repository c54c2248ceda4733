// A recording canvas that also decodes the test images the SVG tests use: a
// stream starting "IMG" is a 1 x 1 image, and .svg files and SVG data become
// SVG images drawn by renderers from the installed factory.
#pragma once

#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>

#include "marro/svg/svg_canvas_renderer.h"
#include "marro/testing/recording_canvas.h"

namespace marro::testing {

class TSvgTestCanvas : public TMarroRecordingCanvas {
 public:
  ~TSvgTestCanvas() override {
    // The renderers free their own images through this canvas as they go.
    auto images = std::move(svg_images_);
    images.clear();
  }

  uint64_t LoadImageStream(std::istream* Stream) override {
    TMarroRecordingCanvas::LoadImageStream(nullptr);
    char magic[3] = {};
    if (!Stream || !Stream->read(magic, 3) || std::string(magic, 3) != "IMG") return 0;
    const uint8_t pixel[4] = {0, 0, 0, 255};
    return CreateImageFromPixels(1, 1, pixel, 4);
  }

  uint64_t LoadImageFile(const std::string& FileName) override {
    TMarroRecordingCanvas::LoadImageFile(FileName);
    std::ifstream file(FileName, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (text.empty()) return 0;
    return LoadSvgImage(text.data(), int32_t(text.size()));
  }

  uint64_t LoadSvgImage(const char* Data, int32_t Length) override {
    TMarroRecordingCanvas::LoadSvgImage(Data, Length);
    std::unique_ptr<TMarroSvgRendererBase> renderer = CreateSvgCanvasRenderer(*this);
    float w = 0, h = 0;
    if (!renderer || !renderer->LoadFromText(Data, Length, w, h)) return 0;
    const uint8_t pixel[4] = {};
    const uint64_t image = CreateImageFromPixels(1, 1, pixel, 4);
    if (image != 0) svg_images_[image] = std::move(renderer);
    return image;
  }

  void DrawImage(uint64_t Image, float X, float Y, float W, float H) override {
    TMarroRecordingCanvas::DrawImage(Image, X, Y, W, H);
    if (const auto found = svg_images_.find(Image); found != svg_images_.end())
      found->second->DrawInRect(X, Y, W, H);
  }

  TMarroSvgRendererBase* GetImageSvg(uint64_t Image) override {
    const auto found = svg_images_.find(Image);
    return found != svg_images_.end() ? found->second.get() : nullptr;
  }

  void FreeImage(uint64_t Image) override {
    svg_images_.erase(Image);
    TMarroRecordingCanvas::FreeImage(Image);
  }

 private:
  std::map<uint64_t, std::unique_ptr<TMarroSvgRendererBase>> svg_images_;
};

}  // namespace marro::testing
