#include "marro/canvas/svg_renderer.h"

#include <atomic>

namespace marro {

namespace {

std::atomic<TMarroSvgRendererFactory> g_svg_renderer_factory{nullptr};

}  // namespace

void SetSvgRendererFactory(TMarroSvgRendererFactory Factory) {
  g_svg_renderer_factory.store(Factory, std::memory_order_release);
}

std::unique_ptr<TMarroSvgRendererBase> CreateSvgCanvasRenderer(TMarroCanvas& Canvas) {
  const TMarroSvgRendererFactory factory = g_svg_renderer_factory.load(std::memory_order_acquire);
  if (!factory) return nullptr;
  return factory(Canvas);
}

}  // namespace marro
