#include "internal/platform/http/path.hpp"

#include <vector>

namespace orvanta::platform::http {

namespace {

// 0: an ordinary segment, 1: ".", 2: "..", in an escaped path also when
// spelled with %2e.
int dot_kind(std::string_view seg, PathForm form) {
  if (form == PathForm::decoded) return seg == "." ? 1 : seg == ".." ? 2 : 0;
  if (seg.size() > 6 || seg.empty()) return 0;
  int dots = 0;
  for (std::size_t i = 0; i < seg.size();) {
    if (seg[i] == '.') {
      ++i;
    } else if (seg[i] == '%' && i + 2 < seg.size() && seg[i + 1] == '2' &&
               (seg[i + 2] == 'e' || seg[i + 2] == 'E')) {
      i += 3;
    } else {
      return 0;
    }
    ++dots;
  }
  return dots <= 2 ? dots : 0;
}

}  // namespace

// Cleaning gives `raw` back when it starts with "/" and every segment after
// it is a name, the last one alone being allowed to be empty (a trailing
// "/").
bool is_clean_path(std::string_view raw, PathForm form) {
  if (raw.empty() || raw.front() != '/') return false;
  std::string_view rest = raw.substr(1);
  while (!rest.empty()) {
    std::size_t slash = rest.find('/');
    std::string_view seg = rest.substr(0, slash);
    if (seg.empty() || dot_kind(seg, form) != 0) return false;
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return true;
}

std::string clean_path(std::string_view raw, PathForm form) {
  if (is_clean_path(raw, form)) return std::string(raw);
  if (raw.empty()) return "/";
  std::vector<std::string_view> kept;
  std::size_t start = 0;
  while (start <= raw.size()) {
    std::size_t slash = raw.find('/', start);
    if (slash == std::string_view::npos) slash = raw.size();
    std::string_view seg = raw.substr(start, slash - start);
    int dots = dot_kind(seg, form);
    if (seg.empty() || dots == 1) {
      // dropped
    } else if (dots == 2) {
      if (!kept.empty()) kept.pop_back();
    } else {
      kept.push_back(seg);
    }
    start = slash + 1;
  }
  std::string out;
  out.reserve(raw.size() + 1);
  for (auto seg : kept) {
    out.push_back('/');
    out.append(seg);
  }
  if (out.empty()) return "/";
  if (raw.back() == '/') out.push_back('/');
  return out;
}

}  // namespace orvanta::platform::http
