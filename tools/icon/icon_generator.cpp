// Draws the program's icon from a shape description and writes it out: as a
// C++ source holding the canvas-size RGBA pixels, and as the PNG, ICO and
// ICNS files that the packaging settings name.
//
//   icon_generator SHAPE --source OUT.cpp      the pixels of the canvas size
//   icon_generator SHAPE --icons DIR           32x32.png, 128x128.png,
//                                              128x128@2x.png, icon.ico, icon.icns
//   icon_generator SHAPE --rgba SIZE OUT       raw RGBA pixels at SIZE
//
// The description holds "canvas N" and lines "polygon R G B : x,y x,y ...";
// '#' starts a comment. Each pixel's colour is the coverage-weighted blend of
// the polygons over it, its alpha the covered share of its area, computed
// exactly. Nearly empty and nearly full pixels snap to 0 and 255 so that the
// edge pixels keep alpha between 16 and 240.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int kSnapLow = 16;    // alpha below this becomes 0
constexpr int kSnapHigh = 240;  // alpha above this becomes 255

struct Point {
  double x = 0;
  double y = 0;
};

struct Polygon {
  std::array<std::uint8_t, 3> colour{};
  std::vector<Point> points;
};

struct Shape {
  int canvas = 0;
  std::vector<Polygon> polygons;
};

using Bytes = std::vector<std::uint8_t>;

[[noreturn]] void die(const std::string& message) {
  std::cerr << "icon_generator: " << message << "\n";
  std::exit(1);
}

Shape readShape(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) die("cannot read " + path.string());
  Shape shape;
  std::string line;
  int lineNumber = 0;
  while (std::getline(in, line)) {
    ++lineNumber;
    const auto where = path.string() + ":" + std::to_string(lineNumber);
    if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::string keyword;
    if (!(words >> keyword)) continue;
    if (keyword == "canvas") {
      if (!(words >> shape.canvas) || shape.canvas <= 0) die(where + ": canvas needs a size");
    } else if (keyword == "polygon") {
      Polygon polygon;
      for (auto& channel : polygon.colour) {
        int value = -1;
        if (!(words >> value) || value < 0 || value > 255) die(where + ": colour needs R G B");
        channel = static_cast<std::uint8_t>(value);
      }
      std::string colon;
      if (!(words >> colon) || colon != ":") die(where + ": expected ':' after the colour");
      std::string pair;
      while (words >> pair) {
        Point point;
        char comma = 0;
        std::istringstream coordinates(pair);
        if (!(coordinates >> point.x >> comma >> point.y) || comma != ',') {
          die(where + ": bad point " + pair);
        }
        polygon.points.push_back(point);
      }
      if (polygon.points.size() < 3) die(where + ": a polygon needs three points");
      shape.polygons.push_back(std::move(polygon));
    } else {
      die(where + ": unknown keyword " + keyword);
    }
  }
  if (shape.canvas == 0) die(path.string() + ": no canvas line");
  if (shape.polygons.empty()) die(path.string() + ": no polygon");
  return shape;
}

// Keeps the part of `polygon` on the inner side of the line where
// coordinate `axis` equals `limit` (inner: below it when `keepBelow`).
std::vector<Point> clip(const std::vector<Point>& polygon, bool xAxis, double limit,
                        bool keepBelow) {
  std::vector<Point> out;
  const auto value = [&](const Point& p) { return xAxis ? p.x : p.y; };
  const auto inside = [&](const Point& p) {
    return keepBelow ? value(p) <= limit : value(p) >= limit;
  };
  for (std::size_t i = 0; i < polygon.size(); ++i) {
    const Point& a = polygon[i];
    const Point& b = polygon[(i + 1) % polygon.size()];
    if (inside(a)) out.push_back(a);
    if (inside(a) != inside(b)) {
      const double t = (limit - value(a)) / (value(b) - value(a));
      out.push_back({a.x + t * (b.x - a.x), a.y + t * (b.y - a.y)});
    }
  }
  return out;
}

double area(const std::vector<Point>& polygon) {
  double twice = 0;
  for (std::size_t i = 0; i < polygon.size(); ++i) {
    const Point& a = polygon[i];
    const Point& b = polygon[(i + 1) % polygon.size()];
    twice += a.x * b.y - b.x * a.y;
  }
  return std::abs(twice) / 2;
}

// The share of the square [x0, x0 + side] x [y0, y0 + side] that `polygon`
// covers. Clipping a simple polygon, convex or not, against a square keeps
// its area exact.
double coverage(const std::vector<Point>& polygon, double x0, double y0, double side) {
  auto part = clip(polygon, true, x0, false);
  part = clip(part, true, x0 + side, true);
  part = clip(part, false, y0, false);
  part = clip(part, false, y0 + side, true);
  return part.size() < 3 ? 0.0 : area(part) / (side * side);
}

// Rows top to bottom, 4 bytes a pixel: red, green, blue, alpha (straight).
Bytes render(const Shape& shape, int size) {
  Bytes pixels(static_cast<std::size_t>(size) * static_cast<std::size_t>(size) * 4, 0);
  const double side = static_cast<double>(shape.canvas) / size;
  for (int row = 0; row < size; ++row) {
    for (int column = 0; column < size; ++column) {
      double total = 0;
      std::array<double, 3> colour{};
      for (const auto& polygon : shape.polygons) {
        const double share = coverage(polygon.points, column * side, row * side, side);
        total += share;
        for (std::size_t c = 0; c < 3; ++c) colour[c] += share * polygon.colour[c];
      }
      auto alpha = static_cast<int>(std::lround(std::min(total, 1.0) * 255));
      if (alpha < kSnapLow) continue;
      if (alpha > kSnapHigh) alpha = 255;
      const auto at = (static_cast<std::size_t>(row) * static_cast<std::size_t>(size) +
                       static_cast<std::size_t>(column)) *
                      4;
      for (std::size_t c = 0; c < 3; ++c) {
        pixels[at + c] = static_cast<std::uint8_t>(std::lround(colour[c] / total));
      }
      pixels[at + 3] = static_cast<std::uint8_t>(alpha);
    }
  }
  return pixels;
}

void putBigEndian(Bytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8)
    out.push_back(static_cast<std::uint8_t>(value >> shift));
}

void putLittleEndian(Bytes& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void putChunk(Bytes& png, const char* type, const Bytes& data) {
  putBigEndian(png, static_cast<std::uint32_t>(data.size()));
  Bytes body(type, type + 4);
  body.insert(body.end(), data.begin(), data.end());
  png.insert(png.end(), body.begin(), body.end());
  putBigEndian(png,
               static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
}

Bytes encodePng(const Bytes& pixels, int size) {
  Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes header;
  putBigEndian(header, static_cast<std::uint32_t>(size));
  putBigEndian(header, static_cast<std::uint32_t>(size));
  header.insert(header.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, no interlace
  putChunk(png, "IHDR", header);

  const std::size_t stride = static_cast<std::size_t>(size) * 4;
  Bytes raw;
  for (std::size_t row = 0; row < static_cast<std::size_t>(size); ++row) {
    raw.push_back(0);  // filter: none
    raw.insert(raw.end(), pixels.begin() + static_cast<std::ptrdiff_t>(row * stride),
               pixels.begin() + static_cast<std::ptrdiff_t>((row + 1) * stride));
  }
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  Bytes packed(packedSize);
  if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 9) !=
      Z_OK) {
    die("compression failed");
  }
  packed.resize(packedSize);
  putChunk(png, "IDAT", packed);
  putChunk(png, "IEND", {});
  return png;
}

// An icon file whose images are PNG streams, each under its size.
Bytes encodeIco(const std::vector<std::pair<int, Bytes>>& images) {
  Bytes ico;
  putLittleEndian(ico, 0, 2);
  putLittleEndian(ico, 1, 2);  // an icon, not a cursor
  putLittleEndian(ico, static_cast<std::uint32_t>(images.size()), 2);
  auto offset = static_cast<std::uint32_t>(6 + 16 * images.size());
  for (const auto& [size, png] : images) {
    ico.push_back(static_cast<std::uint8_t>(size >= 256 ? 0 : size));  // 0 means 256
    ico.push_back(static_cast<std::uint8_t>(size >= 256 ? 0 : size));
    ico.push_back(0);  // no palette
    ico.push_back(0);
    putLittleEndian(ico, 1, 2);   // colour planes
    putLittleEndian(ico, 32, 2);  // bits per pixel
    putLittleEndian(ico, static_cast<std::uint32_t>(png.size()), 4);
    putLittleEndian(ico, offset, 4);
    offset += static_cast<std::uint32_t>(png.size());
  }
  for (const auto& image : images) ico.insert(ico.end(), image.second.begin(), image.second.end());
  return ico;
}

// An icon family whose elements are PNG streams under their type codes.
Bytes encodeIcns(const std::vector<std::pair<const char*, Bytes>>& elements) {
  Bytes body;
  for (const auto& [type, png] : elements) {
    body.insert(body.end(), type, type + 4);
    putBigEndian(body, static_cast<std::uint32_t>(png.size() + 8));
    body.insert(body.end(), png.begin(), png.end());
  }
  Bytes icns = {'i', 'c', 'n', 's'};
  putBigEndian(icns, static_cast<std::uint32_t>(body.size() + 8));
  icns.insert(icns.end(), body.begin(), body.end());
  return icns;
}

void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) die("cannot write " + path.string());
}

void writeSource(const Shape& shape, const std::filesystem::path& shapePath,
                 const std::filesystem::path& out) {
  const Bytes pixels = render(shape, shape.canvas);
  std::ostringstream text;
  text << "// Generated by tools/icon from " << shapePath.filename().string()
       << "; do not edit.\n#include \"config/window_icon.hpp\"\n\nnamespace vaelt::config {\n\n"
       << "const std::array<std::uint8_t, kWindowIconBytes> kWindowIconPixels = {\n";
  const std::size_t stride = static_cast<std::size_t>(shape.canvas) * 4;
  for (std::size_t i = 0; i < pixels.size(); ++i) {
    if (i % stride == 0) text << "   ";
    char byte[8];
    std::snprintf(byte, sizeof byte, " %u,", static_cast<unsigned>(pixels[i]));
    text << byte;
    if (i % stride == stride - 1) text << "\n";
  }
  text << "};\n\n}  // namespace vaelt::config\n";
  const std::string source = text.str();
  writeFile(out, Bytes(source.begin(), source.end()));
}

void writeIcons(const Shape& shape, const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  const Bytes png32 = encodePng(render(shape, 32), 32);
  const Bytes png128 = encodePng(render(shape, 128), 128);
  const Bytes png256 = encodePng(render(shape, 256), 256);
  writeFile(folder / "32x32.png", png32);
  writeFile(folder / "128x128.png", png128);
  writeFile(folder / "128x128@2x.png", png256);
  writeFile(folder / "icon.ico", encodeIco({{32, png32}, {128, png128}, {256, png256}}));
  writeFile(folder / "icon.icns",
            encodeIcns({{"icp5", png32}, {"ic07", png128}, {"ic08", png256}}));
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const auto usage = [] {
    die("usage: icon_generator SHAPE (--source OUT | --icons DIR | --rgba SIZE OUT)");
  };
  if (args.size() < 3) usage();
  const Shape shape = readShape(args[0]);
  if (args[1] == "--source" && args.size() == 3) {
    writeSource(shape, args[0], args[2]);
  } else if (args[1] == "--icons" && args.size() == 3) {
    writeIcons(shape, args[2]);
  } else if (args[1] == "--rgba" && args.size() == 4) {
    const int size = std::stoi(args[2]);
    if (size <= 0) usage();
    writeFile(args[3], render(shape, size));
  } else {
    usage();
  }
  return 0;
}
