// Paints text with GDI as a Win32 chart program does, for bench/ocr-accuracy.sh: each job
// a text file drawn in a face, size and quality (anti-aliased, ClearType or plain) into a
// bitmap at 96 DPI, saved as a binary PPM.
//   ocr_gdi_painter <jobs file>
// jobs file, one a line: out.ppm <TAB> face <TAB> pt <TAB> aa|cleartype|plain <TAB> light|dark <TAB> text file
// (paths as Linux paths; they are read through Wine's Z: drive).
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::wstring wide(const std::string& s) {
    int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
    std::wstring out(std::size_t(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), out.data(), n);
    return out;
}

std::string onZ(std::string path) {
    for (char& c : path)
        if (c == '/') c = '\\';
    return "Z:" + path;
}

std::string readAll(const std::string& path) {
    std::ifstream in(onZ(path), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

BYTE qualityOf(const std::string& name) {
    if (name == "cleartype") return CLEARTYPE_QUALITY;
    if (name == "plain") return NONANTIALIASED_QUALITY;
    return ANTIALIASED_QUALITY;
}

bool paint(const std::string& out, const std::string& face, int pt, const std::string& quality, bool dark,
           const std::string& text) {
    std::wstring lines = wide(text);
    while (!lines.empty() && (lines.back() == L'\n' || lines.back() == L'\r')) lines.pop_back();
    HDC dc = CreateCompatibleDC(nullptr);
    HFONT font = CreateFontW(-MulDiv(pt, 96, 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET,
                             OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, qualityOf(quality), DEFAULT_PITCH,
                             wide(face).c_str());
    HGDIOBJ oldFont = SelectObject(dc, font);
    RECT measure{0, 0, 0, 0};
    UINT format = DT_LEFT | DT_TOP | DT_NOPREFIX | DT_EXPANDTABS;
    DrawTextW(dc, lines.c_str(), int(lines.size()), &measure, format | DT_CALCRECT);
    const int margin = 12;
    int width = measure.right + 2 * margin, height = measure.bottom + 2 * margin;

    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // top-down
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    if (!bitmap) return false;
    HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
    COLORREF background = dark ? RGB(30, 30, 30) : RGB(255, 255, 255);
    HBRUSH brush = CreateSolidBrush(background);
    RECT all{0, 0, width, height};
    FillRect(dc, &all, brush);
    SetBkColor(dc, background);
    SetTextColor(dc, dark ? RGB(224, 224, 224) : RGB(32, 32, 32));
    RECT place{margin, margin, width - margin, height - margin};
    DrawTextW(dc, lines.c_str(), int(lines.size()), &place, format | DT_NOCLIP);
    GdiFlush();

    std::string ppm = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    const auto* pixels = static_cast<const std::uint8_t*>(bits);
    for (int i = 0; i < width * height; ++i) {
        ppm += char(pixels[i * 4 + 2]);
        ppm += char(pixels[i * 4 + 1]);
        ppm += char(pixels[i * 4]);
    }
    std::ofstream file(onZ(out), std::ios::binary);
    file << ppm;

    SelectObject(dc, oldBitmap);
    SelectObject(dc, oldFont);
    DeleteObject(brush);
    DeleteObject(bitmap);
    DeleteObject(font);
    DeleteDC(dc);
    return bool(file);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: ocr_gdi_painter <jobs file>\n");
        return 2;
    }
    std::string list = readAll(argv[1]);
    if (list.empty()) {
        std::fprintf(stderr, "%s: nothing to read\n", argv[1]);
        return 1;
    }
    std::istringstream jobs(list);
    int painted = 0;
    for (std::string row; std::getline(jobs, row);) {
        std::vector<std::string> f;
        std::stringstream fields(row);
        for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
        if (f.size() != 6) continue;
        if (!paint(f[0], f[1], std::atoi(f[2].c_str()), f[3], f[4] == "dark", readAll(f[5]))) {
            std::fprintf(stderr, "could not paint %s\n", f[0].c_str());
            return 1;
        }
        ++painted;
    }
    std::printf("%d images painted\n", painted);
    return 0;
}
