// Field elements mod 2^255-19 as 16 signed limbs of 16 bits; simple and constant in shape, speed does not
// matter here (keys are decoded once).
#include "edwards_point.hpp"

#include <array>

namespace release_manifest::edwards {
namespace {

using Fe = std::array<std::int64_t, 16>;

constexpr Fe kZero{};
constexpr Fe kOne{1};
// d = -121665/121666
constexpr Fe kD{0x78a3, 0x1359, 0x4dca, 0x75eb, 0xd8ab, 0x4141, 0x0a4d, 0x0070,
                0xe898, 0x7779, 0x4079, 0x8cc7, 0xfe73, 0x2b6f, 0x6cee, 0x5203};
// 2d
constexpr Fe kD2{0xf159, 0x26b2, 0x9b94, 0xebd6, 0xb156, 0x8283, 0x149a, 0x00e0,
                 0xd130, 0xeef3, 0x80f2, 0x198e, 0xfce7, 0x56df, 0xd9dc, 0x2406};
// sqrt(-1) = 2^((p-1)/4)
constexpr Fe kSqrtM1{0xa0b0, 0x4a0e, 0x1b27, 0xc4ee, 0xe478, 0xad2f, 0x1806, 0x2f43,
                     0xd7a7, 0x3dfb, 0x0099, 0x2b4d, 0xdf0b, 0x4fc1, 0x2480, 0x2b83};

void carry(Fe& o) {
  for (int i = 0; i < 16; ++i) {
    o[i] += std::int64_t{1} << 16;
    const std::int64_t c = o[i] >> 16;
    if (i < 15) {
      o[i + 1] += c - 1;
    } else {
      o[0] += 38 * (c - 1);
    }
    o[i] -= c * 65536;
  }
}

Fe add(const Fe& a, const Fe& b) {
  Fe o;
  for (int i = 0; i < 16; ++i) o[i] = a[i] + b[i];
  return o;
}

Fe sub(const Fe& a, const Fe& b) {
  Fe o;
  for (int i = 0; i < 16; ++i) o[i] = a[i] - b[i];
  return o;
}

Fe mul(const Fe& a, const Fe& b) {
  std::array<std::int64_t, 31> t{};
  for (int i = 0; i < 16; ++i) {
    for (int j = 0; j < 16; ++j) t[i + j] += a[i] * b[j];
  }
  for (int i = 0; i < 15; ++i) t[i] += 38 * t[i + 16];
  Fe o;
  for (int i = 0; i < 16; ++i) o[i] = t[i];
  carry(o);
  carry(o);
  return o;
}

Fe square(const Fe& a) { return mul(a, a); }

// a^((p-5)/8)
Fe pow2523(const Fe& a) {
  Fe c = a;
  for (int i = 250; i >= 0; --i) {
    c = square(c);
    if (i != 1) c = mul(c, a);
  }
  return c;
}

// The fully reduced little-endian encoding.
std::array<std::uint8_t, 32> pack(const Fe& n) {
  Fe t = n;
  carry(t);
  carry(t);
  carry(t);
  for (int pass = 0; pass < 2; ++pass) {
    Fe m;
    m[0] = t[0] - 0xffed;
    for (int i = 1; i < 15; ++i) {
      m[i] = t[i] - 0xffff - ((m[i - 1] >> 16) & 1);
      m[i - 1] &= 0xffff;
    }
    m[15] = t[15] - 0x7fff - ((m[14] >> 16) & 1);
    const bool borrow = ((m[15] >> 16) & 1) != 0;
    m[14] &= 0xffff;
    if (!borrow) t = m;
  }
  std::array<std::uint8_t, 32> out{};
  for (int i = 0; i < 16; ++i) {
    out[2 * i] = static_cast<std::uint8_t>(t[i] & 0xff);
    out[2 * i + 1] = static_cast<std::uint8_t>((t[i] >> 8) & 0xff);
  }
  return out;
}

bool equal(const Fe& a, const Fe& b) { return pack(a) == pack(b); }
bool is_zero(const Fe& a) { return equal(a, kZero); }
int parity(const Fe& a) { return pack(a)[0] & 1; }

struct Point {
  Fe x, y, z, t;  // extended coordinates: x = X/Z, y = Y/Z, x*y = T/Z
};

// Unified addition on -x^2 + y^2 = 1 + d x^2 y^2 (also correct for doubling).
Point add(const Point& p, const Point& q) {
  const Fe a = mul(sub(p.y, p.x), sub(q.y, q.x));
  const Fe b = mul(add(p.x, p.y), add(q.x, q.y));
  const Fe c = mul(mul(p.t, q.t), kD2);
  Fe d = mul(p.z, q.z);
  d = add(d, d);
  const Fe e = sub(b, a);
  const Fe f = sub(d, c);
  const Fe g = add(d, c);
  const Fe h = add(b, a);
  return Point{mul(e, f), mul(h, g), mul(g, f), mul(e, h)};
}

bool is_identity(const Point& p) { return is_zero(p.x) && equal(p.y, p.z); }

// y >= p = 2^255 - 19, looking at the low 255 bits only.
bool is_non_canonical_y(std::span<const std::uint8_t, 32> s) {
  if ((s[31] & 0x7f) != 0x7f) return false;
  for (int i = 30; i >= 1; --i) {
    if (s[i] != 0xff) return false;
  }
  return s[0] >= 0xed;
}

}  // namespace

PointCheck check_public_point(std::span<const std::uint8_t, 32> encoding) {
  if (is_non_canonical_y(encoding)) {
    return PointCheck::NotAPoint;
  }
  const int sign = encoding[31] >> 7;
  Fe y;
  for (int i = 0; i < 16; ++i) y[i] = encoding[2 * i] + (std::int64_t{encoding[2 * i + 1]} << 8);
  y[15] &= 0x7fff;

  // x^2 = u / v with u = y^2 - 1, v = d y^2 + 1; candidate x = u v^3 (u v^7)^((p-5)/8).
  const Fe y2 = square(y);
  const Fe u = sub(y2, kOne);
  const Fe v = add(mul(y2, kD), kOne);
  const Fe v3 = mul(square(v), v);
  const Fe v7 = mul(square(v3), v);
  Fe x = mul(mul(u, v3), pow2523(mul(u, v7)));
  const Fe vx2 = mul(v, square(x));
  if (!equal(vx2, u)) {
    if (!equal(vx2, sub(kZero, u))) {
      return PointCheck::NotAPoint;
    }
    x = mul(x, kSqrtM1);
  }
  if (is_zero(x) && sign == 1) {
    return PointCheck::NotAPoint;
  }
  if (parity(x) != sign) {
    x = sub(kZero, x);
  }
  Point p{x, y, kOne, mul(x, y)};
  for (int i = 0; i < 3; ++i) p = add(p, p);
  return is_identity(p) ? PointCheck::SmallOrder : PointCheck::Ok;
}

}  // namespace release_manifest::edwards
