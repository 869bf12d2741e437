#include "desktop/native/platform/shell.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quillon {
namespace {

TEST(SoftwareGl, OnlyMesaSoftwareRasterizersCount) {
  struct Case {
    std::string renderer;
    bool software;
  };
  const Case cases[] = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"softpipe", true},
      {"Mesa DRI swrast", true},
      {"Software Rasterizer", true},
      // Hardware drivers, some of which name LLVM as their shader compiler.
      {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49, 6.1.0-18-amd64)", false},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
      {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
      {"SVGA3D; build: RELEASE;  LLVM;", false},
      {"virgl (Intel(R) Iris(R) Xe Graphics)", false},
      // No GL at all: WebKit already draws without it.
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_software_gl_renderer(c.renderer), c.software) << c.renderer;
  }
}

}  // namespace
}  // namespace quillon
