#include "Picture.h"

namespace {

// A memory context holding a bitmap for as long as it lives.
class MemoryBitmap {
public:
    MemoryBitmap(HDC compatible, HBITMAP bitmap)
        : m_dc(CreateCompatibleDC(compatible)), m_old(SelectObject(m_dc, bitmap)) {}
    ~MemoryBitmap() {
        SelectObject(m_dc, m_old);
        DeleteDC(m_dc);
    }
    MemoryBitmap(const MemoryBitmap&) = delete;
    MemoryBitmap& operator=(const MemoryBitmap&) = delete;
    HDC Dc() const { return m_dc; }

private:
    HDC m_dc;
    HGDIOBJ m_old;
};

// A bitmap made for the drawing and deleted after it.
class OwnedBitmap {
public:
    explicit OwnedBitmap(HBITMAP bitmap) : m_bitmap(bitmap) {}
    ~OwnedBitmap() { DeleteObject(m_bitmap); }
    OwnedBitmap(const OwnedBitmap&) = delete;
    OwnedBitmap& operator=(const OwnedBitmap&) = delete;
    HBITMAP Get() const { return m_bitmap; }

private:
    HBITMAP m_bitmap;
};

}  // namespace

// The mask way: a monochrome mask set where the picture has the key colour keeps the
// background there, the inverted mask keeps the picture elsewhere, and the two are
// joined in a back buffer that is copied to the target in one step, so nothing flickers.
void DrawTransparentBitmap(HDC target, HBITMAP bitmap, int x, int y, COLORREF key) {
    BITMAP info{};
    if (GetObjectW(bitmap, sizeof info, &info) == 0) {
        return;
    }
    MemoryBitmap source(target, bitmap);
    POINT size{info.bmWidth, info.bmHeight};
    SetMapMode(source.Dc(), GetMapMode(target));
    DPtoLP(source.Dc(), &size, 1);

    OwnedBitmap mask(CreateBitmap(size.x, size.y, 1, 1, nullptr));
    OwnedBitmap inverse(CreateBitmap(size.x, size.y, 1, 1, nullptr));
    OwnedBitmap image(CreateCompatibleBitmap(target, size.x, size.y));
    OwnedBitmap back(CreateCompatibleBitmap(target, size.x, size.y));
    MemoryBitmap maskDc(target, mask.Get());
    MemoryBitmap inverseDc(target, inverse.Get());
    MemoryBitmap imageDc(target, image.Get());
    MemoryBitmap backDc(target, back.Get());
    SetMapMode(imageDc.Dc(), GetMapMode(target));

    BitBlt(imageDc.Dc(), 0, 0, size.x, size.y, source.Dc(), 0, 0, SRCCOPY);
    const COLORREF background = SetBkColor(imageDc.Dc(), key);
    BitBlt(maskDc.Dc(), 0, 0, size.x, size.y, imageDc.Dc(), 0, 0, SRCCOPY);
    SetBkColor(imageDc.Dc(), background);
    BitBlt(inverseDc.Dc(), 0, 0, size.x, size.y, maskDc.Dc(), 0, 0, NOTSRCCOPY);

    BitBlt(backDc.Dc(), 0, 0, size.x, size.y, target, x, y, SRCCOPY);
    BitBlt(backDc.Dc(), 0, 0, size.x, size.y, maskDc.Dc(), 0, 0, SRCAND);
    BitBlt(imageDc.Dc(), 0, 0, size.x, size.y, inverseDc.Dc(), 0, 0, SRCAND);
    BitBlt(backDc.Dc(), 0, 0, size.x, size.y, imageDc.Dc(), 0, 0, SRCPAINT);
    BitBlt(target, x, y, size.x, size.y, backDc.Dc(), 0, 0, SRCCOPY);
}

HBITMAP ScaledBitmap(HBITMAP source, int height) {
    BITMAP info{};
    if (height <= 0 || GetObjectW(source, sizeof info, &info) == 0 || info.bmHeight <= 0) {
        return nullptr;
    }
    const int width = MulDiv(info.bmWidth, height, info.bmHeight);
    HDC screen = GetDC(nullptr);
    HBITMAP scaled = CreateCompatibleBitmap(screen, width, height);
    if (scaled != nullptr) {
        MemoryBitmap from(screen, source);
        MemoryBitmap to(screen, scaled);
        SetStretchBltMode(to.Dc(), HALFTONE);
        SetBrushOrgEx(to.Dc(), 0, 0, nullptr);
        StretchBlt(to.Dc(), 0, 0, width, height, from.Dc(), 0, 0, info.bmWidth, info.bmHeight,
                   SRCCOPY);
    }
    ReleaseDC(nullptr, screen);
    return scaled;
}
