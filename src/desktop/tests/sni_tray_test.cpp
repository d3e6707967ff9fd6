/*
 * Checks that both tray images decode to equally many pixmaps, each with four bytes per pixel and
 * different content in the two images.
 */
#include "desktop/sni_tray.h"

#include <gtest/gtest.h>

using namespace kestrine::desktop;

TEST(TrayImages, BothCompiledInImagesDecodeToDistinctPixmaps) {
  auto def = decode_tray_image(TrayImage::default_image);
  auto alt = decode_tray_image(TrayImage::alternate);
  ASSERT_EQ(def.size(), alt.size());
  ASSERT_FALSE(def.empty());
  for (size_t i = 0; i < def.size(); ++i) {
    EXPECT_EQ(def[i].argb.size(), size_t(def[i].width) * def[i].height * 4);
    EXPECT_NE(def[i].argb, alt[i].argb);
  }
  // The centre pixel of the default image is opaque.
  const auto& p = def.back();
  // Byte offset of a pixel in row order; alpha is its first byte.
  size_t centre = (size_t(p.height / 2) * p.width + p.width / 2) * 4;
  EXPECT_EQ(p.argb[centre], 255);
}
