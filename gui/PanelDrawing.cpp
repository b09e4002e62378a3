// The panel's layout and drawing: the top page boxed and centred over the
// dimmed window, on the render task.
#include "gui/Panel.h"

#include <GL/gl.h>

#include <algorithm>
#include <cmath>

#include "gui/Font.h"
#include "gui/Manager.h"

namespace VL
{
namespace
{
bool IsRow(const PanelControl& c)
{
    return c.kind != PanelControl::kButton;
}

float TextWidth(const Font* font, const std::string& text)
{
    // A null font measures every text as zero wide, so with no font nothing is ever cut or wrapped
    // by width.
    return font ? font->GetStringWidth(text.c_str()) : 0.0f;
}

// The longest start of text, with "..." when cut, that fits width.
std::string Fit(const std::string& text, float width, const Font* font)
{
    // With no font the text is returned whole, since it cannot be measured.
    if (!font || TextWidth(font, text) <= width)
        return text;
    std::string cut = text;
    // Drops bytes from the end until the cut text plus the ellipsis fits. When even "..." alone is
    // too wide, the loop empties cut and the result is just "...". Each step measures again, so a
    // long text costs one measurement per byte removed.
    while (!cut.empty() && TextWidth(font, cut + "...") > width)
        cut.pop_back();
    return cut + "...";
}

void Fill(const Bounds& b, float r, float g, float bl, float a)
{
    // Each fill and frame switches blending on, so translucent colours (such as the 0.6 alpha
    // dimming) mix with what is already drawn. Draw switches it off once at the end.
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glColor4f(r, g, bl, a);
    glRectf(b.minX, b.minY, b.maxX, b.maxY);
}

void Frame(const Bounds& b, float r, float g, float bl, float a)
{
    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glColor4f(r, g, bl, a);
    // The half-pixel offsets put the outline on pixel centres, so a one-pixel frame lands inside
    // the box rather than straddling its edge.
    glBegin(GL_LINE_LOOP);
    glVertex2f(b.minX + 0.5f, b.minY + 0.5f);
    glVertex2f(b.maxX - 0.5f, b.minY + 0.5f);
    glVertex2f(b.maxX - 0.5f, b.maxY - 0.5f);
    glVertex2f(b.minX + 0.5f, b.maxY - 0.5f);
    glEnd();
}

// text with its capitals and digits in the middle of the slot from y to
// y + height (their height is about 0.42 of the line height).
void Text(const Font* font, const std::string& text, float x, float y, float height, float r, float g, float b)
{
    if (!font || text.empty())
        return;
    glColor4f(r, g, b, 1);
    // The baseline sits half the slot up, minus half the capital height (0.21 of the line height),
    // rounded to a whole pixel. For example, y = 100, height 18 and line height 20 give 100 + 9 -
    // 4.2 + 0.5 = 105.3, floored to 105. x is floored as well.
    font->Draw(text.c_str(), std::floor(x), std::floor(y + 0.5f * height - 0.21f * font->LineHeight() + 0.5f));
}

// A list's rows and a margin above and below.
float ListHeight(const PanelControl& c)
{
    // For ten shown rows this is 18 * 10 + 12 = 192 pixels. Layout draws the list's box 4 pixels
    // smaller at its top and bottom.
    return Panel::kListRowHeight * static_cast<float>(c.shownRows) + 12;
}

void CentredText(const Font* font, const std::string& text, const Bounds& box, float r, float g, float b)
{
    if (!font)
        return;
    // Centres horizontally by starting half the text's width left of the box's middle. The text is
    // not cut, so a caption wider than the box overhangs both sides.
    float w = TextWidth(font, text);
    Text(font, text, 0.5f * (box.minX + box.maxX - w), box.minY, box.maxY - box.minY, r, g, b);
}
} // namespace

// ---- layout ----------------------------------------------------------------------------

std::vector<std::string> Panel::Wrap(const std::string& text, float width, const Font* font)
{
    std::vector<std::string> lines;
    size_t start = 0;
    // Each pass takes one paragraph, up to the next line break. The <= lets a text ending in a
    // line break yield a final empty line, while an empty text yields no lines at all.
    while (start <= text.size() && !text.empty())
    {
        size_t end = text.find('\n', start);
        std::string paragraph = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // A paragraph that fits, or any paragraph when there is no font, is kept as one line. This
        // is how empty paragraphs survive as blank lines.
        if (!font || TextWidth(font, paragraph) <= width)
            lines.push_back(paragraph);
        else
        {
            std::string line;
            size_t i = 0;
            while (i < paragraph.size())
            {
                // Words are split at single spaces. Two spaces in a row give an empty word, which
                // joins the line as an extra space.
                size_t space = paragraph.find(' ', i);
                std::string word = paragraph.substr(i, space == std::string::npos ? std::string::npos : space - i);
                i = space == std::string::npos ? paragraph.size() : space + 1;
                std::string candidate = line.empty() ? word : line + " " + word;
                // Greedy filling: the word joins the current line while the joined text fits.
                // Otherwise the line is flushed and the word starts the next one.
                if (TextWidth(font, candidate) <= width)
                {
                    line = candidate;
                    continue;
                }
                if (!line.empty())
                    lines.push_back(line);
                // A word wider than the box is broken where it must be.
                while (TextWidth(font, word) > width && word.size() > 1)
                {
                    size_t n = word.size() - 1;
                    // Finds the longest prefix that fits, but never shorter than one byte, so each
                    // pass makes progress even when one character is wider than the box. For
                    // example, a 30-byte word where 12 bytes fit gives lines of 12 and 12, and a
                    // 6-byte tail that starts the next line.
                    while (n > 1 && TextWidth(font, word.substr(0, n)) > width)
                        --n;
                    lines.push_back(word.substr(0, n));
                    word = word.substr(n);
                }
                line = word;
            }
            if (!line.empty())
                lines.push_back(line);
        }
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return lines;
}

void Panel::Layout(PanelPage& page, float width, float height, const Font* mainFont, const Font* labelFont)
{
    // The box is the page's width, but at most the window width less 20, floored to whole pixels.
    // For example, a width of 420 in a 300-wide window gives a 280 box and 248 of text width.
    const float bw = std::floor(std::min(page.width, width - 20));
    const float inner = bw - 2 * kPadding;
    page.textLines = Wrap(page.text, inner, mainFont);
    page.explanationLines = Wrap(page.explanation, inner, labelFont);
    for (std::vector<std::string>* lines : {&page.textLines, &page.explanationLines})
        if (lines->size() > static_cast<size_t>(kMaxLines))
        {
            lines->resize(kMaxLines);
            // The last kept line gets "..." appended and is then fitted to the text width, which
            // cuts it again if the ellipsis made it too long.
            lines->back() = Fit(lines->back() + "...", inner, lines == &page.textLines ? mainFont : labelFont);
        }
    int rows = 0;
    bool buttons = false;
    for (const PanelControl& c : page.controls)
    {
        if (IsRow(c))
            ++rows;
        else
            buttons = true;
    }

    // The height is summed from the same parts, in the same order and with the same gaps (4 before
    // the explanation, 8 before the rows, 12 before the buttons), that the placement below and
    // Draw walk downward. Changing one without the others misaligns the box.
    float h = 2 * kPadding;
    if (!page.title.empty())
        h += kTitleHeight;
    h += kTextLineHeight * static_cast<float>(page.textLines.size());
    if (!page.explanationLines.empty())
        h += 4 + kExplanationLineHeight * static_cast<float>(page.explanationLines.size());
    if (rows)
        h += 8 + kRowHeight * static_cast<float>(rows);
    // A list was already counted as one row, so only its surplus over a row is added: 192 - 30 =
    // 162 for ten shown rows.
    for (const PanelControl& c : page.controls)
        if (c.kind == PanelControl::kList)
            h += ListHeight(c) - kRowHeight;
    if (buttons)
        h += 12 + kButtonHeight;
    const float x0 = std::floor(0.5f * (width - bw));
    // The box is centred. y0 is its bottom because window coordinates grow upward.
    const float y0 = std::floor(0.5f * (height - h));
    page.box = Bounds(x0, y0, 0, x0 + bw, y0 + h, 0);

    // y starts at the box's inner top edge and steps down past the title, text and explanation,
    // mirroring Draw, to where the first control row begins.
    float y = y0 + h - kPadding;
    if (!page.title.empty())
        y -= kTitleHeight;
    y -= kTextLineHeight * static_cast<float>(page.textLines.size());
    if (!page.explanationLines.empty())
        y -= 4 + kExplanationLineHeight * static_cast<float>(page.explanationLines.size());
    if (rows)
        y -= 8;
    const float right = x0 + bw - kPadding;
    for (PanelControl& c : page.controls)
    {
        if (!IsRow(c))
            continue;
        if (c.kind == PanelControl::kList)
        {
            // The box's whole width.
            y -= ListHeight(c);
            c.box = Bounds(x0 + kPadding, y + 4, 0, right, y + ListHeight(c) - 4, 0);
            continue;
        }
        y -= kRowHeight;
        // Row controls are right-aligned. A choice is as wide as one 62-pixel segment per value,
        // so three values take 186 pixels.
        float w = c.kind == PanelControl::kField    ? kFieldWidth
                  : c.kind == PanelControl::kSwitch ? kSwitchWidth
                                                    : kChoiceWidth * static_cast<float>(c.choices.size());
        // Centres the 22-pixel control in its 30-pixel row, 4 pixels above the row's bottom.
        float cy = y + 0.5f * (kRowHeight - kControlHeight);
        c.box = Bounds(right - w, cy, 0, right, cy + kControlHeight, 0);
    }
    float x = right;
    // Walking the controls backwards places buttons from the right edge leftwards, so the last
    // button listed is the rightmost. All buttons share the bottom row wherever they sit among the
    // rows.
    for (auto it = page.controls.rbegin(); it != page.controls.rend(); ++it)
    {
        PanelControl& c = *it;
        if (IsRow(c))
            continue;
        float w = c.width > 0 ? c.width : kButtonWidth;
        if (mainFont)
            w = std::max(w, std::ceil(TextWidth(mainFont, c.label)) + 24);
        c.box = Bounds(x - w, y0 + kPadding, 0, x, y0 + kPadding + kButtonHeight, 0);
        x -= w + kButtonGap;
    }
    // Draw lays a page out only while this flag is false.
    page.laidOut = true;
}

// ---- drawing ------------------------------------------------------------------------------

void Panel::Draw()
{
    // Reads the fonts and window size before taking the lock. The lock is then held for the rest
    // of the frame, so the GUI thread cannot change or remove the page while it is drawn.
    if (!m_manager || !Shown())
        return;
    const Font* main = m_manager->MainFont();
    // Without a label font, the main font draws labels, list lines and the explanation.
    const Font* label = m_manager->LabelFont() ? m_manager->LabelFont() : main;
    const float W = static_cast<float>(m_manager->Width());
    const float H = static_cast<float>(m_manager->Height());
    std::lock_guard<std::mutex> guard(m_lock);
    PanelPage* page = TopPage();
    if (!page)
        return;
    // Laid out once per page: its texts and controls are fixed when it is
    // pushed; what changes later (switches, field texts) draws in place.
    if (!page->laidOut)
        Layout(*page, W, H, main, label);
    // Turned off so the flat, untextured fills draw over the window's content regardless of depth
    // or lighting.
    glDisable(GL_TEXTURE_2D);
    glDisable(GL_LIGHTING);
    glDisable(GL_DEPTH_TEST);

    // The window under the panel, dimmed; the box with its frame.
    Fill(Bounds(0, 0, 0, W, H, 0), 0, 0, 0, 0.6f);
    const Bounds& box = page->box;
    Fill(box, 0.13f, 0.13f, 0.14f, 0.98f);
    Frame(box, 1.0f, 0.6f, 0.3f, 0.9f);

    const float x = box.minX + kPadding;
    const float inner = box.maxX - box.minX - 2 * kPadding;
    // Steps downward in the same order and by the same amounts as Layout, so the texts land in the
    // space it reserved.
    float y = box.maxY - kPadding;
    if (!page->title.empty())
    {
        y -= kTitleHeight;
        Text(main, Fit(page->title, inner, main), x, y, kTitleHeight, 1.0f, 0.75f, 0.5f);
    }
    for (const std::string& line : page->textLines)
    {
        y -= kTextLineHeight;
        Text(main, line, x, y, kTextLineHeight, 0.9f, 0.9f, 0.9f);
    }
    if (!page->explanationLines.empty())
        y -= 4;
    for (const std::string& line : page->explanationLines)
    {
        y -= kExplanationLineHeight;
        Text(label, line, x, y, kExplanationLineHeight, 0.72f, 0.72f, 0.72f);
    }

    for (size_t i = 0; i < page->controls.size(); ++i)
    {
        const PanelControl& c = page->controls[i];
        const Bounds& b = c.box;
        if (IsRow(c) && c.kind != PanelControl::kList)
        {
            // The label may use the space from the left padding to 10 pixels short of the control,
            // and is cut with "..." to fit it.
            Bounds row(x, b.minY, 0, b.minX - 10, b.maxY, 0);
            Text(main, Fit(c.label, row.maxX - row.minX, main), x, b.minY, kControlHeight, 0.82f, 0.82f, 0.82f);
        }
        switch (c.kind)
        {
        case PanelControl::kButton:
        {
            // The button shows pressed only while the GUI thread's press refers to this control on
            // the top page, which is the last entry in the stack.
            bool pressed = m_pressedControl == c.id && m_pressedPage == m_pages.back().id;
            if (c.isDefault)
            {
                Fill(b, pressed ? 0.7f : 0.9f, pressed ? 0.38f : 0.5f, pressed ? 0.15f : 0.2f, 1);
                Frame(b, 1.0f, 0.85f, 0.6f, 1);
                CentredText(main, c.label, b, 0.08f, 0.08f, 0.08f);
            }
            else
            {
                Fill(b, pressed ? 0.22f : 0.3f, pressed ? 0.22f : 0.3f, pressed ? 0.22f : 0.3f, 1);
                Frame(b, 0.55f, 0.55f, 0.55f, 1);
                CentredText(main, c.label, b, 0.9f, 0.9f, 0.9f);
            }
            break;
        }
        case PanelControl::kSwitch:
        {
            if (c.on)
                Fill(b, 0.9f, 0.5f, 0.2f, 1);
            else
                Fill(b, 0.25f, 0.25f, 0.25f, 1);
            Frame(b, 0.6f, 0.6f, 0.6f, 1);
            // The knob at the right when on, at the left when off.
            const float k = kControlHeight - 6;
            Bounds knob = c.on ? Bounds(b.maxX - 3 - k, b.minY + 3, 0, b.maxX - 3, b.maxY - 3, 0)
                               : Bounds(b.minX + 3, b.minY + 3, 0, b.minX + 3 + k, b.maxY - 3, 0);
            Fill(knob, 0.92f, 0.92f, 0.92f, 1);
            Bounds caption = c.on ? Bounds(b.minX, b.minY, 0, knob.minX, b.maxY, 0)
                                  : Bounds(knob.maxX, b.minY, 0, b.maxX, b.maxY, 0);
            if (c.on)
                CentredText(label, "On", caption, 0.08f, 0.08f, 0.08f);
            else
                CentredText(label, "Off", caption, 0.85f, 0.85f, 0.85f);
            break;
        }
        case PanelControl::kChoice:
        {
            for (size_t k = 0; k < c.choices.size(); ++k)
            {
                // Segment k spans 62 pixels, starting 62 * k from the box's left edge, which
                // matches the box width Layout gave the choice.
                Bounds seg(b.minX + kChoiceWidth * static_cast<float>(k), b.minY, 0,
                           b.minX + kChoiceWidth * static_cast<float>(k + 1), b.maxY, 0);
                bool chosen = static_cast<int>(k) == c.choice;
                if (chosen)
                    Fill(seg, 0.9f, 0.5f, 0.2f, 1);
                else
                    Fill(seg, 0.25f, 0.25f, 0.25f, 1);
                Frame(seg, 0.6f, 0.6f, 0.6f, 1);
                if (chosen)
                    CentredText(main, c.choices[k], seg, 0.08f, 0.08f, 0.08f);
                else
                    CentredText(main, c.choices[k], seg, 0.85f, 0.85f, 0.85f);
            }
            break;
        }
        case PanelControl::kField:
        {
            const bool focused = page->focus == static_cast<int>(i);
            Fill(b, 0.05f, 0.05f, 0.05f, 1);
            if (focused)
                Frame(b, 1.0f, 0.6f, 0.3f, 1);
            else
                Frame(b, 0.5f, 0.5f, 0.5f, 1);
            const float tx = b.minX + 6;
            // With the whole text selected, a highlight spans it and the caret is hidden. This
            // shows that the next key replaces the text.
            if (focused && c.selectAll && !c.text.empty())
                Fill(Bounds(tx - 1, b.minY + 4, 0, tx + TextWidth(main, c.text) + 1, b.maxY - 4, 0), 0.55f, 0.32f,
                     0.12f, 1);
            Text(main, c.text, tx, b.minY, kControlHeight, 0.95f, 0.95f, 0.95f);
            if (focused && !c.selectAll)
            {
                // The caret is 2 pixels wide and placed after the bytes before the cursor, one
                // pixel past their measured width.
                float cx = std::floor(tx + TextWidth(main, c.text.substr(0, c.cursor))) + 1;
                Fill(Bounds(cx, b.minY + 4, 0, cx + 2, b.maxY - 4, 0), 1.0f, 0.6f, 0.3f, 1);
            }
            break;
        }
        case PanelControl::kList:
        {
            Fill(b, 0.05f, 0.05f, 0.05f, 1);
            Frame(b, 0.5f, 0.5f, 0.5f, 1);
            const int n = static_cast<int>(c.items.size());
            // Draws at most shownRows lines, starting at firstShown and stopping early at the
            // list's end. Rows go down from 2 pixels under the top.
            for (int row = 0; row < c.shownRows && c.firstShown + row < n; ++row)
            {
                const int line = c.firstShown + row;
                const float top = b.maxY - 2 - kListRowHeight * static_cast<float>(row);
                const Bounds slot(b.minX + 2, top - kListRowHeight, 0, b.maxX - 2, top, 0);
                const bool chosen = line == c.selected;
                if (chosen)
                    Fill(slot, 0.9f, 0.5f, 0.2f, 1);
                const std::string& item = c.items[static_cast<size_t>(line)];
                const float g = chosen ? 0.08f : 0.9f;
                Text(label, Fit(item, slot.maxX - slot.minX - 12, label), slot.minX + 6, slot.minY, kListRowHeight, g,
                     g, g);
            }
            // The scroll bar appears only when some lines are hidden. The thumb's top is offset by
            // firstShown/n of the track, and its length is shownRows/n of it, at least 6 pixels.
            // For example, 40 lines with 10 shown on a 188 track give a 47-pixel thumb, 94 pixels
            // down when firstShown is 20.
            if (n > c.shownRows)
            {
                // Where the rows shown are in the list.
                const float h = b.maxY - b.minY - 4;
                const float top = b.maxY - 2 - h * static_cast<float>(c.firstShown) / static_cast<float>(n);
                const float len = std::max(h * static_cast<float>(c.shownRows) / static_cast<float>(n), 6.0f);
                Fill(Bounds(b.maxX - 6, top - len, 0, b.maxX - 2, top, 0), 0.6f, 0.6f, 0.6f, 1);
            }
            break;
        }
        }
    }
    // Leaves blending off for whatever draws next, since every fill and frame turned it on.
    glDisable(GL_BLEND);
}

void PanelLayer::Render2d()
{
    // The layer only forwards to the panel. Being an effect is what places this drawing after the
    // window's other effects.
    m_panel->Draw();
}
} // namespace VL
