// Text extraction over poppler: the document is loaded from memory, opened
// with the empty password when it is encrypted, and each page's content is
// interpreted by our own output device, which lays the glyphs out as plain
// text into the capped sink.
#include <GfxFont.h>
#include <GfxState.h>
#include <GlobalParams.h>
#include <OutputDev.h>
#include <PDFDoc.h>
#include <Page.h>
#include <Stream.h>
#include <goo/GooString.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "core/text.h"
#include "pdf/pdf.h"

namespace tovrin::pdf {
namespace {

// ------------------------------------------------------------------ poppler's messages

// The newest message poppler reported; it names the cause of a failure.
std::mutex messages_lock;
std::string last_message;

void remember_message(ErrorCategory, Goffset, const char* msg) {
  std::lock_guard lock(messages_lock);
  last_message = msg ? msg : "";
}

std::string take_last_message() {
  std::lock_guard lock(messages_lock);
  return std::exchange(last_message, {});
}

void prepare_poppler() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (!globalParams) globalParams = std::make_unique<GlobalParams>();
    setErrorCallback(remember_message);
  });
}

// Poppler's description of a failed load.
std::string load_failure(int code, const std::string& message) {
  std::string what;
  switch (code) {
    case errOpenFile: what = "the document could not be opened"; break;
    case errBadCatalog: what = "the document's page catalog could not be read"; break;
    case errDamaged: what = "the document is damaged"; break;
    case errEncrypted: what = "the document is encrypted and needs a password"; break;
    default: what = "the document could not be read (error " + std::to_string(code) + ")"; break;
  }
  if (code != errEncrypted && !message.empty()) what += ": " + message;
  return what;
}

// True when the file's last kilobyte holds the end-of-file marker.
bool has_end_marker(std::string_view bytes) {
  std::string_view tail = bytes.size() > 1024 ? bytes.substr(bytes.size() - 1024) : bytes;
  return tail.find("%%EOF") != std::string_view::npos;
}

// ------------------------------------------------------------------ layout

// A 2x3 matrix in the PDF's order: x' = a x + c y + e, y' = b x + d y + f.
struct Matrix6 {
  double m[6] = {1, 0, 0, 1, 0, 0};
};

Matrix6 inverse(const Matrix6& t) {
  const double* m = t.m;
  double det = m[0] * m[3] - m[1] * m[2];
  Matrix6 r;
  if (det == 0) return r;
  r.m[0] = m[3] / det;
  r.m[1] = -m[1] / det;
  r.m[2] = -m[2] / det;
  r.m[3] = m[0] / det;
  r.m[4] = (m[2] * m[5] - m[3] * m[4]) / det;
  r.m[5] = (m[1] * m[4] - m[0] * m[5]) / det;
  return r;
}

// First `p`, then `q`.
Matrix6 then(const Matrix6& p, const Matrix6& q) {
  const double* a = p.m;
  const double* b = q.m;
  Matrix6 r;
  r.m[0] = a[0] * b[0] + a[1] * b[2];
  r.m[1] = a[0] * b[1] + a[1] * b[3];
  r.m[2] = a[2] * b[0] + a[3] * b[2];
  r.m[3] = a[2] * b[1] + a[3] * b[3];
  r.m[4] = a[4] * b[0] + a[5] * b[2] + b[4];
  r.m[5] = a[4] * b[1] + a[5] * b[3] + b[5];
  return r;
}

// A direction vector carried through the matrix's linear part.
void carry(const Matrix6& t, double& x, double& y) {
  double nx = t.m[0] * x + t.m[2] * y;
  double ny = t.m[1] * x + t.m[3] * y;
  x = nx;
  y = ny;
}

std::string glyph_text(const Unicode* u, int len) {
  std::string out;
  for (int k = 0; k < len; ++k) {
    char32_t c = u[k];
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
    text::append_utf8(out, c);
  }
  return out;
}

// Receives each shown string (one word) and each glyph of it, and writes the
// layout: a line feed for a line change, a space for a gap, then the glyph's
// text. Positions are measured from the media box's top left corner.
class LayoutDevice : public OutputDev {
 public:
  explicit LayoutDevice(CappedText& sink) : sink_(sink) {}

  bool upsideDown() override { return true; }
  bool useDrawChar() override { return true; }
  bool interpretType3Chars() override { return false; }
  bool needNonText() override { return false; }
  bool needCharCount() override { return false; }

  void startPage(int, GfxState* state, XRef*) override {
    // The page's own transformation (media box, downward y); glyph sizes
    // are measured in the content's space without it.
    Matrix6 base;
    std::memcpy(base.m, state->getCTM(), sizeof base.m);
    page_inverse_ = inverse(base);
  }

  void beginString(GfxState* state, const GooString* s) override {
    first_glyph_ = true;
    // Each glyph's advance in units of the font size, in showing order.
    widths_.clear();
    next_width_ = 0;
    const auto& font = state->getFont();
    if (!font || !s) return;
    const char* p = s->c_str();
    int left = s->getLength();
    while (left > 0) {
      CharCode code;
      const Unicode* u = nullptr;
      int u_len = 0;
      double dx = 0, dy = 0, ox = 0, oy = 0;
      int n = font->getNextChar(p, left, &code, &u, &u_len, &dx, &dy, &ox, &oy);
      if (n <= 0) break;
      widths_.push_back(dx);
      p += n;
      left -= n;
    }
  }

  void drawChar(GfxState* state, double x, double y, double, double, double, double, CharCode, int, const Unicode* u,
                int u_len) override {
    if (failed_) return;
    double w = next_width_ < widths_.size() ? widths_[next_width_] : 0.0;
    ++next_width_;

    double px = 0, py = 0;
    state->transform(x, y, &px, &py);

    // The font size carried through the text rendering matrix: horizontal
    // scaling, the text matrix, then the content's transformation.
    Matrix6 scaling;
    scaling.m[0] = state->getHorizScaling();
    Matrix6 text;
    std::memcpy(text.m, state->getTextMat(), sizeof text.m);
    Matrix6 ctm;
    std::memcpy(ctm.m, state->getCTM(), sizeof ctm.m);
    Matrix6 content = then(ctm, page_inverse_);
    double vx = state->getFontSize(), vy = state->getFontSize();
    carry(then(then(scaling, text), content), vx, vy);
    double s = std::sqrt(vx * vy);

    if (first_glyph_) {
      double dy = std::abs(py - last_y_);
      if (dy > 1.5 * s && !put("\n")) return;
      if (px < last_end_ && dy > 0.5 * s && !put("\n")) return;
      if (px > last_end_ + 0.1 * s && !put(" ")) return;
    }
    if (!put(glyph_text(u, u_len))) return;
    first_glyph_ = false;
    last_y_ = py;
    last_end_ = px + w * s;
  }

  bool failed() const { return failed_; }

 private:
  bool put(std::string_view piece) {
    if (!sink_.write_str(piece)) failed_ = true;
    return !failed_;
  }

  CappedText& sink_;
  Matrix6 page_inverse_;
  std::vector<double> widths_;
  std::size_t next_width_ = 0;
  bool first_glyph_ = true;
  bool failed_ = false;
  // Carried from one page to the next.
  double last_y_ = 0;
  double last_end_ = 100'000;
};

bool stop_when_failed(void* device) { return static_cast<LayoutDevice*>(device)->failed(); }
bool skip_annotations(Annot*, void*) { return false; }

}  // namespace

std::expected<std::string, ExtractError> extract_pdf_text(std::string bytes) {
  prepare_poppler();
  (void)take_last_message();

  bool rebuilt = false;
  // The document owns the stream; the bytes outlive both.
  auto* stream = new MemStream(bytes.data(), 0, static_cast<Goffset>(bytes.size()), Object(objNull));
  PDFDoc doc(stream, std::optional<GooString>(), std::optional<GooString>(), nullptr, [&rebuilt] { rebuilt = true; });
  if (!doc.isOk()) return std::unexpected(ExtractError{ExtractError::Kind::Pdf, load_failure(doc.getErrorCode(), take_last_message())});
  // A file cut short has lost its cross-reference table and its end;
  // poppler would guess at what is left.
  if (rebuilt && !has_end_marker(bytes))
    return std::unexpected(ExtractError{ExtractError::Kind::Pdf, "the document is damaged: it ends before its cross-reference table"});

  CappedText sink;
  LayoutDevice device(sink);
  const int pages = doc.getNumPages();
  for (int n = 1; n <= pages; ++n) {
    Page* page = doc.getPage(n);
    if (!page) {
      if (sink.capped()) break;
      std::string why = take_last_message();
      return std::unexpected(ExtractError{ExtractError::Kind::Pdf,
                                          "page " + std::to_string(n) + " could not be read" + (why.empty() ? "" : ": " + why)});
    }
    // The media box as it stands, whatever rotation the page asks for.
    int undo_rotation = (360 - page->getRotate() % 360) % 360;
    doc.displayPage(&device, n, 72, 72, undo_rotation, true, false, false, stop_when_failed, &device, skip_annotations, nullptr);
    if (device.failed()) break;
  }
  if (device.failed() && !sink.capped())
    return std::unexpected(ExtractError{ExtractError::Kind::Format, std::string(cap_reached_text)});
  return finish_text(sink.take());
}

}  // namespace tovrin::pdf
