// Draws the launcher's window icon (icon.png, 256x256 RGBA) and background picture (background.jpg,
// 1600x900 baseline JPEG) into the current folder. Run once; the pictures are kept in the repository:
//   g++ -O2 -std=c++20 make-pictures.cpp -lstb -o /tmp/make-pictures && /tmp/make-pictures
#include <stb/stb_image_write.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace {

struct Rgb {
  float r, g, b;
};

Rgb mix(Rgb a, Rgb b, float t) {
  t = std::clamp(t, 0.0f, 1.0f);
  return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

float smooth(float e0, float e1, float x) {
  const float t = std::clamp((x - e0) / (e1 - e0), 0.0f, 1.0f);
  return t * t * (3 - 2 * t);
}

// Value noise for the hills and the clouds.
float hash(int x, int y) {
  std::uint32_t h = static_cast<std::uint32_t>(x) * 374761393u + static_cast<std::uint32_t>(y) * 668265263u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return static_cast<float>((h ^ (h >> 16)) & 0xffff) / 65535.0f;
}
float noise(float x, float y) {
  const int xi = static_cast<int>(std::floor(x));
  const int yi = static_cast<int>(std::floor(y));
  const float fx = x - xi, fy = y - yi;
  const float a = hash(xi, yi), b = hash(xi + 1, yi), c = hash(xi, yi + 1), d = hash(xi + 1, yi + 1);
  const float u = fx * fx * (3 - 2 * fx), v = fy * fy * (3 - 2 * fy);
  return a + (b - a) * u + (c - a) * v + (a - b - c + d) * u * v;
}
float fbm(float x, float y) {
  float sum = 0, amp = 0.5f;
  for (int i = 0; i < 5; ++i) {
    sum += amp * noise(x, y);
    x *= 2.03f;
    y *= 2.03f;
    amp *= 0.5f;
  }
  return sum;
}

void background() {
  const int w = 1600, h = 900;
  std::vector<unsigned char> px(static_cast<std::size_t>(w) * h * 3);
  const Rgb sky_top{34, 26, 38}, sky_mid{118, 70, 52}, horizon{232, 158, 86};
  const Rgb hill_far{70, 46, 42}, hill_near{34, 24, 22}, town{18, 13, 11}, window_light{255, 196, 110};
  const float sun_x = 1130, sun_y = 430;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const float fy = static_cast<float>(y) / h;
      Rgb c = fy < 0.45f ? mix(sky_top, sky_mid, fy / 0.45f) : mix(sky_mid, horizon, (fy - 0.45f) / 0.2f);
      // The evening sun and its glow.
      const float d = std::hypot(x - sun_x, y - sun_y);
      c = mix(c, Rgb{255, 214, 150}, 0.55f * std::exp(-d / 260.0f));
      c = mix(c, Rgb{255, 236, 200}, smooth(46, 38, d));
      // Clouds.
      const float cl = fbm(x / 260.0f, y / 70.0f) - 0.52f;
      if (fy < 0.55f && cl > 0) c = mix(c, Rgb{150, 92, 70}, std::min(cl * 2.2f, 0.6f) * (1 - fy));
      // Far hills, near hills, then the town's roofs and towers.
      const float far = 470 + 60 * fbm(x / 420.0f, 3.0f) - 40 * std::sin(x / 300.0f);
      if (y > far) c = mix(hill_far, c, 0.25f * smooth(far + 40, far, static_cast<float>(y)));
      const float near = 585 + 70 * fbm(x / 260.0f, 9.0f) + 30 * std::sin(x / 190.0f + 1.0f);
      if (y > near) c = hill_near;
      const int cell = x / 46;
      const float roof = 640 - 70 * hash(cell, 2) + std::abs((x % 46) - 23) * 1.1f;
      const bool tower = hash(cell, 5) > 0.86f && (x % 46) > 14 && (x % 46) < 32;
      const float top = tower ? roof - 110 : roof;
      if (y > top) {
        c = town;
        const bool lit = hash(x / 9, y / 13) > 0.93f && (x % 9) > 2 && (y % 13) > 4 && y > top + 18;
        if (lit) c = mix(town, window_light, 0.8f);
      }
      // A fountain plaza glow low on the right.
      c = mix(c, Rgb{240, 170, 90}, 0.25f * std::exp(-std::hypot(x - 1180.0f, (y - 780.0f) * 2) / 160.0f));
      unsigned char* p = &px[(static_cast<std::size_t>(y) * w + x) * 3];
      p[0] = static_cast<unsigned char>(std::clamp(c.r, 0.0f, 255.0f));
      p[1] = static_cast<unsigned char>(std::clamp(c.g, 0.0f, 255.0f));
      p[2] = static_cast<unsigned char>(std::clamp(c.b, 0.0f, 255.0f));
    }
  }
  stbi_write_jpg("background.jpg", w, h, 3, px.data(), 88);
}

void icon() {
  const int n = 256;
  std::vector<unsigned char> px(static_cast<std::size_t>(n) * n * 4);
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      const float cx = x + 0.5f - 128, cy = y + 0.5f - 128;
      // A rounded square of warm bronze with a gold ring and a tower in the middle.
      const float qx = std::max(std::abs(cx) - 88, 0.0f), qy = std::max(std::abs(cy) - 88, 0.0f);
      const float box = std::hypot(qx, qy) - 32;  // < 0 inside
      const float alpha = smooth(1, -1, box);
      Rgb c = mix(Rgb{120, 80, 36}, Rgb{42, 30, 24}, (cy + 128) / 256);
      const float r = std::hypot(cx, cy);
      c = mix(c, Rgb{240, 207, 138}, smooth(6, 2, std::abs(r - 92)));
      const bool body = std::abs(cx) < 26 && cy > -30 && cy < 62;
      const bool roof = cy <= -30 && cy > -84 && std::abs(cx) < (cy + 84) * 0.62f;
      const bool gate = std::abs(cx) < 10 && cy > 30 && cy < 62 &&
                        !(cy < 40 && std::abs(cx) > std::sqrt(std::max(0.0f, 100 - (cy - 40) * (cy - 40))));
      if (body || roof) c = Rgb{249, 226, 170};
      if (gate || (std::abs(cx) < 6 && std::abs(cy + 4) < 9)) c = Rgb{60, 40, 26};
      unsigned char* p = &px[(static_cast<std::size_t>(y) * n + x) * 4];
      p[0] = static_cast<unsigned char>(c.r);
      p[1] = static_cast<unsigned char>(c.g);
      p[2] = static_cast<unsigned char>(c.b);
      p[3] = static_cast<unsigned char>(std::lround(alpha * 255));
    }
  }
  stbi_write_png("icon.png", n, n, 4, px.data(), n * 4);
}

}  // namespace

int main() {
  background();
  icon();
  return 0;
}
