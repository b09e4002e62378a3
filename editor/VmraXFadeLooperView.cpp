/*
 * Builds and drives the looper's editor window. CreateUI makes the two envelope groups, the knob
 * groups from a fixed table, the Loop group's sliders and waveform, the buttons and the
 * calibration display, and places them from the groups' measured sizes. Property changes from any
 * thread only set m_sampleChanged; idle() turns that into a refreshed sample-name line and loop
 * time, then passes idle on to SampleDialogs, PrefsDialog and ViewMessages. close() warns those
 * three and clears m_windowOpen before VL::Editor::close, and m_windowOpen keeps loop-time updates
 * from host threads off a closed window.
 */
#include "editor/VmraXFadeLooperView.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "editor/PrefsDialog.h"
#include "editor/SampleDialogs.h"
#include "editor/ViewMessages.h"
#include "widgets/AdsrGroup.h"
#include "widgets/CalibrationDisplay.h"
#include "gui/Font.h"
#include "gui/Manager.h"
#include "widgets/OrvoButton.h"
#include "widgets/OrvoKnob.h"
#include "widgets/OrvoKnobRenderer.h"
#include "widgets/OrvoSlider.h"
#include "gui/StaticText.h"
#include "gui/UIElement.h"
#include "widgets/WaveformDisplay.h"
#include "platform/FontLookup.h"
#include "platform/Preferences.h"
#include "plugin/ParameterValues.h"
#include "plugin/VmraAuBase.h"
#include "plugin/DataToGui.h"
#include "xfadelooper/VmraXFadeLooper.h"

namespace
{
// Parameters the loop time depends on.
enum
{
    // Parameter indices as the knob table uses them; kUseBeats is the Buffer Size group's Sync
    // knob (66).
    kRootNote = 1,
    kFineTune = 2,
    kLoopStart = 4,
    kLoopEnd = 5,
    kCrossfade = 6,
    kCalibrationNote = 64,
    kUseBeats = 66,
};

// Null-terminated list handed to the manager by SetHelpStrings in CreateUI.
const char* kHelpStrings[] = {
    "Load new sample file",
    "Open the preferences dialog",
    "Save sample to file",
    "Load next sample in folder",
    "Load previous sample in folder",
    nullptr,
};

struct KnobPlace
{
    int param;
    const char* label;
    float x, y;
};

struct GroupLayout
{
    const char* title;
    std::vector<KnobPlace> knobs;
};

// The plain groups after the two envelope groups, in creation order ("Loop"
// is made apart). "Dry", "Record" and "Buffer Size" exist only in the effect.
const std::vector<GroupLayout>& PlainGroups()
{
    // Built once on first call and shared by every view; the Loop entry has no knobs because
    // CreateUI adds its sliders and waveform itself.
    static const std::vector<GroupLayout> groups = {
        {"Sample",
         {{1, "Root", 0, 0},
          {2, "Fine", 38, 0},
          {28, "O/Shot", 76, 0},
          {27, "Fade", 114, 0},
          {29, "Loop", 152, 0},
          {33, "XFade", 190, 0},
          {35, "PPM", 228, 0}}},
        {"Pitch LFO",
         {{57, "Shape", 0, 0},
          {58, "Speed", 32, 0},
          {59, "Amnt", 64, 0},
          {60, "Invt", 96, 0},
          {61, "Delay", 128, 0},
          {62, "Retrig", 160, 0},
          {63, "Mono", 192, 0}}},
        {"Levels", {{0, "Volume", 0, 0}, {78, "RefTone", 38, 0}, {39, "Dry", 76, 0}}},
        {"Misc", {{64, "Calib", 0, 0}, {34, "BendRng", 38, 0}, {70, "PW", 76, 0}}},
        {"OSC", {{87, "Port", 0, 0}}},
        {"Filter", {{15, "Cutoff", 0, 0}, {16, "Q", 38, 0}, {17, "Type", 76, 0}, {18, "EnvAmt", 114, 0}}},
        {"Filter LFO",
         {{50, "Shape", 0, 0},
          {51, "Speed", 32, 0},
          {52, "Amnt", 64, 0},
          {53, "Invt", 96, 0},
          {54, "Delay", 128, 0},
          {55, "Retrig", 160, 0},
          {56, "Mono", 192, 0}}},
        {"Loop", {}},
        {"Drone",
         {{41, "On 0", 0, 76},
          {42, "Note 0", 38, 76},
          {43, "Vol 0", 76, 76},
          {44, "On 1", 0, 38},
          {45, "Note 1", 38, 38},
          {46, "Vol 1", 76, 38},
          {47, "On 2", 0, 0},
          {48, "Note 2", 38, 0},
          {49, "Vol 2", 76, 0}}},
        {"Pulse Width LFO",
         {{71, "Shape", 0, 0},
          {72, "Speed", 32, 0},
          {73, "Amnt", 64, 0},
          {74, "Invt", 96, 0},
          {75, "Delay", 128, 0},
          {76, "Retrig", 160, 0},
          {77, "Mono", 192, 0}}},
        {"Hard Sync", {{79, "Sync", 0, 0}, {80, "Detune", 38, 0}}},
        {"Sync Detune LFO",
         {{81, "Shape", 0, 0},
          {82, "Speed", 32, 0},
          {83, "Amnt", 64, 0},
          {84, "Invt", 96, 0},
          {85, "Delay", 128, 0},
          {86, "Retrig", 160, 0}}},
        {"Saturation", {{30, "On/Off", 0, 0}, {31, "Amount", 38, 0}, {32, "Shape", 76, 0}}},
        {"Record", {{36, "Mode", 0, 0}, {37, "On/Off", 38, 0}, {38, "Level", 76, 0}, {40, "Feedback", 114, 0}}},
        {"Buffer Size",
         {{65, "Size", 0, 0}, {66, "Sync", 38, 0}, {67, "Beats", 76, 0}, {68, "Divisor", 114, 0}, {69, "Triplet", 152, 0}}},
    };
    return groups;
}

// The widest a knob's label may be: its distance to the nearest knob of its
// row, less a gap, so that neighbouring labels never touch; 0 (any width)
// for a knob alone in its row.
float LabelSlot(const GroupLayout& layout, const KnobPlace& knob)
{
    constexpr float kGap = 4;
    float nearest = 0;
    // Only knobs on the same y count. In Levels (x 0, 38, 76) the middle knob gets min(38, 38) - 4
    // = 34; the LFO rows spaced 32 apart give 28; OSC's lone Port knob gets 0.
    for (const KnobPlace& other : layout.knobs)
    {
        const float distance = std::fabs(other.x - knob.x);
        if (&other != &knob && other.y == knob.y && (nearest == 0 || distance < nearest))
            nearest = distance;
    }
    // A nearest distance of 4 or less also gives 0, so the slot is never negative.
    return nearest > kGap ? nearest - kGap : 0;
}

bool RecordOnly(const char* title)
{
    // Whole groups dropped when the unit is not the effect; Dry (39) is dropped knob by knob in
    // CreateUI, as its Levels group stays.
    return strcmp(title, "Record") == 0 || strcmp(title, "Buffer Size") == 0;
}

// The product's font file: the "Font path" preference, else Gill Sans, else
// a condensed sans of about its width (the layout is made for Gill Sans),
// else whatever sans the system offers.
std::string FontFile()
{
    std::string path;
    // An empty preference counts as unset; FindFontFile gets the families in order of preference,
    // comma-separated.
    if (GetPrefString("Font path", path) && !path.empty())
        return path;
    return FindFontFile("Gill Sans,DejaVu Sans Condensed");
}

VL::Font* MakeFont(const std::string& file, int size)
{
    // When Create returns null a faceless font stands in, so the manager always gets two fonts;
    // CreateUI checks HasFace before using the line height.
    if (VL::Font* font = VL::Font::Create({{file, size}}))
        return font;
    return new VL::Font(file.c_str(), size); // faceless: draws nothing, keeps the layout
}

void SetColour(VL::Vec4& colour, const VL::Vec4& value)
{
    if (colour.x != value.x || colour.y != value.y || colour.z != value.z || colour.w != value.w)
        colour = value;
}

template <typename T> bool ReadProperty(VmraAuBase* unit, unsigned long id, T& out)
{
    // A failed read leaves no error behind; callers give out a default first and ignore the result
    // where that default will do.
    unsigned long size = sizeof(T);
    return unit && AudioUnitGetProperty(unit, id, kAudioUnitScope_Global, 0, &out, &size) == noErr;
}
} // namespace

// Both helpers are made once per view; close() only tells them the window is going.
VmraXFadeLooperView::VmraXFadeLooperView(VmraAuBase* unit)
    : VL::Editor(unit), m_samples(new SampleDialogs(this)), m_prefs(new PrefsDialog(this))
{
}

VmraXFadeLooperView::~VmraXFadeLooperView()
{
    // The view's own close first, then the listeners CreateUI added; m_listening limits removal to
    // views that added them.
    VmraXFadeLooperView::close();
    if (m_listening)
    {
        if (VmraAuBase* unit = Unit())
        {
            AudioUnitRemovePropertyListener(unit, kOrvoProperty_SamplePath, PropertyListenerCB);
            AudioUnitRemovePropertyListener(unit, kOrvoProperty_BufferFrames, PropertyListenerCB);
        }
    }
}

bool VmraXFadeLooperView::open(void* window)
{
    // m_canRecord decides in CreateUI whether the record-only groups, the Dry knob and the Save
    // button exist; a failed read leaves 0, the instrument layout.
    unsigned char canRecord = 0;
    ReadProperty(Unit(), kOrvoProperty_IsEffect, canRecord);
    m_canRecord = canRecord != 0;
    return VL::Editor::open(window);
}

void VmraXFadeLooperView::UIBuilt()
{
    // The message panel goes over everything else, before the first frame.
    Messages().WindowBuilt(m_manager);
}

void VmraXFadeLooperView::close()
{
    // With no window open this does nothing, so the destructor's call after an earlier close has
    // no effect.
    if (!m_manager)
        return;
    // Cleared first so UpdateGuiLoopTime on host threads stops publishing before the helpers and
    // the manager go.
    m_windowOpen.store(false, std::memory_order_release);
    m_samples->WindowClosing();
    m_prefs->WindowClosing();
    Messages().WindowClosing();
    VL::Editor::close();
    // The pointers into the closed window's elements are dropped; FilesOver and SceneDigest check
    // the waveform for null.
    m_elements = Elements();
}

void VmraXFadeLooperView::idle()
{
    VL::Editor::idle();
    if (!m_manager)
        return;
    // exchange clears the flag before the refresh, so a change arriving during it sets the flag
    // again for the next idle and is not lost.
    if (m_sampleChanged.exchange(false, std::memory_order_acq_rel))
        PropertyListener(kOrvoProperty_SamplePath);
    m_samples->Idle();
    m_prefs->Idle();
    Messages().Idle();
}

void VmraXFadeLooperView::setParameter(int index, float value)
{
    VL::Editor::setParameter(index, value);
    // These three enter only the pitch factor of the loop time.
    if (index == kRootNote || index == kFineTune || index == kCalibrationNote)
        UpdateGuiLoopTime();
    else if ((index == kLoopStart || index == kLoopEnd || index == kCrossfade) && Unit())
    {
        // With the buffer size following the host's beats the loop points
        // do not change the calibrated loop time.
        float useBeats = Unit()->CurrentProgram()->GetParameter(kUseBeats);
        // Values 1 and 3 skip the update; 0, 2 or any other value refresh it.
        if (useBeats != 1.0f && useBeats != 3.0f)
            UpdateGuiLoopTime();
    }
}

void VmraXFadeLooperView::CreateUI(float, float)
{
    // Display switches and group colours.
    VL::Manager::ms_enableEyeCandy.store(GetPrefInt("Enable eye candy", 1) != 0);
    VL::Manager::ms_enableConstantRedraw.store(GetPrefInt("Enable constant redraw", 1) != 0);
    VL::Manager::ms_enableTooltip.store(GetPrefInt("Enable floating tooltip", 0) != 0);
    // Class-wide colours other open windows draw with: written only when
    // they change.
    SetColour(VL::NamedGroup::ms_activeTargetColour, VL::Vec4(1.0f, 0.6f, 0.3f, 0.6f));
    SetColour(VL::NamedGroup::ms_inactiveTargetColour, VL::Vec4(0.5f, 0.5f, 0.5f, 0.5f));

    const std::string fontFile = FontFile();
    VL::Font* font14 = MakeFont(fontFile, 14);
    VL::Font* font11 = MakeFont(fontFile, 11);

    // The manager gets its fonts, window size and helpers before any element is made; SceneDigest
    // is handed over as a callback, not computed here.
    VL::Manager* manager = CreateManager();
    manager->SetDropTarget(this);
    manager->SetSceneDigest([this] { return SceneDigest(); });
    manager->SetFonts(font14, font11, nullptr);
    manager->SetWindowSize(kWidth, kHeight);
    manager->m_bannerPosition = 460;
    manager->m_backgroundColour[0] = 0.2f;
    manager->m_backgroundColour[1] = 0.2f;
    manager->m_backgroundColour[2] = 0.2f;
    manager->SetHelpStrings(kHelpStrings);

    // An empty skin bundle path goes to the renderer as null.
    VL::OrvoKnobRenderer* renderer =
        new VL::OrvoKnobRenderer(manager, m_skinBundle.empty() ? nullptr : m_skinBundle.c_str());

    // A fresh element record for this window; groups are appended in creation order, the order
    // FindGroup searches.
    m_elements = Elements();
    VL::Group* root = manager->RootGroup();
    auto addGroup = [&](VL::NamedGroup* group) {
        root->AddChild(group);
        m_elements.groups[m_elements.groupCount++] = group;
        return group;
    };
    VL::NamedGroup* amplitude = addGroup(new VL::AdsrGroup(manager, "Amplitude", renderer, 7, 25, -1));
    VL::NamedGroup* filterEnv = addGroup(new VL::AdsrGroup(manager, "Filter Env", renderer, 19, 25, 5));
    VL::NamedGroup* loop = nullptr;
    // Null without a unit; the waveform and calibration display are then made without a data
    // source.
    const DataToGui* data = Unit() ? Unit()->GetDataToGui() : nullptr;
    for (const GroupLayout& layout : PlainGroups())
    {
        if (RecordOnly(layout.title) && !m_canRecord)
            continue;
        VL::NamedGroup* group = addGroup(new VL::NamedGroup(manager, layout.title, 10));
        for (const KnobPlace& k : layout.knobs)
        {
            // Dry sits in Levels, which both kinds keep, so it alone is skipped.
            if (k.param == 39 && !m_canRecord) // "Dry"
                continue;
            auto* knob = new VL::OrvoKnob(manager, renderer, k.param, k.label, k.x, k.y, 25);
            knob->SetLabelWidth(LabelSlot(layout, k));
            group->AddChild(knob);
        }
        if (strcmp(layout.title, "Loop") == 0)
        {
            loop = group;
            const VL::Slider::Orientation h = VL::Slider::kHorizontal;
            // Sliders for parameters 3, 4 and 5 stack above the waveform (y 151, 134, 117,
            // pointing down); the crossfade slider (6) sits at y 0 under it, pointing up, and the
            // waveform fills y 17 to 117.
            group->AddChild(new VL::OrvoSlider(manager, 3, 0, 151, 677, 15, h, VL::Vec4(1, 1, 0, 1),
                                               VL::OrvoSlider::kPointsDown, 100));
            group->AddChild(new VL::OrvoSlider(manager, 4, 0, 134, 677, 15, h, VL::Vec4(0, 1, 0, 1),
                                               VL::OrvoSlider::kPointsDown, 100));
            group->AddChild(new VL::OrvoSlider(manager, 5, 0, 117, 677, 15, h, VL::Vec4(1, 0, 0, 1),
                                               VL::OrvoSlider::kPointsDown, 100));
            group->AddChild(new VL::OrvoSlider(manager, 6, 0, 0, 677, 15, h, VL::Vec4(0, 1, 1, 1),
                                               VL::OrvoSlider::kPointsUp, 0));
            m_elements.waveform = new VL::WaveformDisplay(manager, 0, 17, 677, 100, data);
            group->AddChild(m_elements.waveform);
        }
    }

    // Group positions, from the window's bottom-left corner.
    auto W = [&](const char* title) { return FindGroup(title) ? FindGroup(title)->GetWidth() : 0.0f; };
    // W and H give 0 for a group that was not made (Record and Buffer Size without recording) and
    // place skips it, so the layout still works out.
    auto H = [&](const char* title) { return FindGroup(title) ? FindGroup(title)->GetHeight() : 0.0f; };
    auto place = [&](const char* title, float x, float y) {
        if (VL::NamedGroup* g = FindGroup(title))
            g->SetPosition(VL::Vec3(x, y, 0));
    };
    // Column X1 starts 30 past the envelope column; X2 leaves room for Saturation and Filter side
    // by side, each followed by 10; X3 follows Filter LFO.
    const float X1 = W("Amplitude") + 30;
    const float X2 = X1 + W("Saturation") + 10 + W("Filter") + 10;
    const float X3 = X2 + W("Filter LFO") + 10;
    // Rows from the bottom: Y1 sits 30 above the Sample row, Y2 10 above Filter's height, Y3 10
    // above Pulse Width LFO's.
    const float Y1 = H("Sample") + 30;
    const float Y2 = Y1 + H("Filter") + 10;
    const float Y3 = Y2 + H("Pulse Width LFO") + 10;
    place("Amplitude", 20, 20);
    place("Filter Env", 20, H("Amplitude") + 30);
    // Loop stacks 10 above Filter Env, which is 30 above Amplitude's top.
    place("Loop", 20, H("Amplitude") + 30 + H("Filter Env") + 10);
    // Sample, Filter, Misc and Hard Sync are right-aligned to end 10 before X2, where the LFO
    // groups of their rows begin.
    place("Sample", X2 - W("Sample") - 10, 20);
    place("Pitch LFO", X2, 20);
    place("Levels", X3, 20);
    place("Saturation", X1, Y1);
    place("Filter", X2 - W("Filter") - 10, Y1);
    place("Filter LFO", X2, Y1);
    place("Drone", X3, Y1);
    // OSC goes 10 above Drone with its right edge on Drone's.
    place("OSC", X3 + W("Drone") - W("OSC"), Y1 + H("Drone") + 10);
    place("Misc", X2 - W("Misc") - 10, Y2);
    place("Pulse Width LFO", X2, Y2);
    place("Record", X1, Y2);
    place("Hard Sync", X2 - W("Hard Sync") - 10, Y3);
    place("Sync Detune LFO", X2, Y3);
    place("Buffer Size", X1, Y3);
    (void)amplitude;
    (void)filterEnv;

    // The sample-name line over the Loop group.
    static const VL::Vec4 sampleNameStaticTextColour(0.5f, 0.5f, 0.5f, 1.0f);
    // top is the Loop group's upper edge; the name line and the buttons are placed from it, so
    // they follow Loop's height.
    const float top = loop->Position().y + loop->GetHeight();
    m_elements.sampleNameIndex = manager->GetStaticText()->Add("none", 20, top, &sampleNameStaticTextColour);

    // The buttons and the calibration display right of the Loop group.
    const float L = font14->HasFace() ? font14->LineHeight() : 0;
    const float BX = loop->GetWidth() + 20;
    const float BY = top - L / 4 - 30;
    m_elements.buttonsY = BY;
    m_elements.load = new VL::OrvoButton(manager, "Load Sample", LoadSampleButtonProc, this, BX, BY, 100, 28, -2);
    m_elements.prev = new VL::OrvoButton(manager, "Prev", PrevSampleButtonProc, this, BX, BY - 28, 47, 23, -6);
    m_elements.next = new VL::OrvoButton(manager, "Next", NextSampleButtonProc, this, BX + 53, BY - 28, 47, 23, -5);
    root->AddChild(m_elements.load);
    root->AddChild(m_elements.prev);
    root->AddChild(m_elements.next);
    if (m_canRecord)
    {
        m_elements.save =
            new VL::OrvoButton(manager, "Save Sample", SaveSampleButtonProc, this, BX, BY - 61, 100, 28, -4);
        root->AddChild(m_elements.save);
    }
    // B is the lowest button so far: Save (61 below BY) in the effect, else Prev and Next (28
    // below); Prefs goes 33 under it and the calibration display 83 under it.
    const float B = m_canRecord ? BY - 61 : BY - 28;
    m_elements.prefs = new VL::OrvoButton(manager, "Prefs", AboutButtonProc, this, BX, B - 33, 100, 28, -3);
    root->AddChild(m_elements.prefs);
    m_elements.calibration = new VL::CalibrationDisplay(manager, BX, B - 83, 100, 40, data, &m_loopTime);
    root->AddChild(m_elements.calibration);

    // The sample path and length: registered once per view (the plug-in
    // keeps listeners for its lifetime), the name line filled on every open.
    if (!m_listening && Unit())
    {
        AudioUnitAddPropertyListener(Unit(), kOrvoProperty_SamplePath, PropertyListenerCB, this);
        AudioUnitAddPropertyListener(Unit(), kOrvoProperty_BufferFrames, PropertyListenerCB, this);
        m_listening = true;
    }
    // A flag left over from before this open is dropped, and the window is marked open before the
    // first refresh so that its UpdateGuiLoopTime call publishes.
    m_sampleChanged.store(false, std::memory_order_relaxed);
    m_windowOpen.store(true, std::memory_order_release);
    PropertyListener(kOrvoProperty_SamplePath);
    const float* overview = nullptr;
    // On a failed read the waveform's Set is not called.
    if (ReadProperty(Unit(), kOrvoProperty_Overview, overview))
        m_elements.waveform->Set(overview);
}

VL::NamedGroup* VmraXFadeLooperView::FindGroup(const char* title) const
{
    for (int i = 0; i < m_elements.groupCount; ++i)
        if (m_elements.groups[i]->Name() == title)
            return m_elements.groups[i];
    return nullptr;
}

void VmraXFadeLooperView::PropertyListenerCB(void* view, VmraAuBase*, unsigned long property, unsigned long,
                                             unsigned long)
{
    // Any thread, the audio thread included: only a flag for idle().
    if (property == kOrvoProperty_SamplePath || property == kOrvoProperty_BufferFrames ||
        property == kOrvoProperty_BufferSampleRate)
        static_cast<VmraXFadeLooperView*>(view)->m_sampleChanged.store(true, std::memory_order_release);
}

void VmraXFadeLooperView::PropertyListener(unsigned long property)
{
    // Only these three properties refresh; the name line needs m_manager, so nothing happens while
    // the window is closed.
    if (!m_manager || (property != kOrvoProperty_SamplePath && property != kOrvoProperty_BufferSampleRate &&
                       property != kOrvoProperty_BufferFrames))
        return;
    VmraAuBase* unit = Unit();
    if (!unit)
        return;
    const std::string path = SamplePath();
    float rate = 0, frames = 0;
    ReadProperty(unit, kOrvoProperty_BufferSampleRate, rate);
    ReadProperty(unit, kOrvoProperty_BufferFrames, frames);
    // Rate 44100 and 88200 frames give 2 s and the line "name (44.1kHz, 2.000s)"; a zero rate
    // shows the frame count as seconds.
    const float seconds = rate != 0 ? frames / rate : frames;
    // The name is the text after the last slash, or the whole path when there is none.
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    unsigned char missing = 0;
    unsigned long missingSize = sizeof missing;
    // The result is not checked: a failed read leaves missing at 0 and the normal line is shown.
    AudioUnitGetProperty(unit, kOrvoProperty_SampleMissing, kAudioUnitScope_Global, 0, &missing, &missingSize);
    char line[512];
    if (missing)
        snprintf(line, sizeof line, "Sample not found: %s", name.c_str());
    else
        snprintf(line, sizeof line, "%s (%.1fkHz, %.3fs)", name.c_str(), rate * 0.001, static_cast<double>(seconds));
    m_sampleName = line;
    m_manager->GetStaticText()->Modify(m_elements.sampleNameIndex, m_sampleName);
    UpdateGuiLoopTime();
}

void VmraXFadeLooperView::UpdateGuiLoopTime()
{
    // Any thread (hosts automate from theirs): arithmetic on the current
    // program and the engine's record; the calibration display reads the
    // result on the render task.
    VmraAuBase* unit = Unit();
    // Nothing is published while the window is closed or without a unit.
    if (!m_windowOpen.load(std::memory_order_acquire) || !unit)
        return;
    const VmraProgram* program = unit->CurrentProgram();
    auto p = [&](int i) { return static_cast<double>(program->GetParameter(i)); };
    const DataToGui* data = unit->GetDataToGui();
    const double frames = data ? Observe(data->bufferFrames) : 0;
    const double rate = data ? Observe(data->bufferSampleRate) : 0;
    // Loop start 0.25, end 0.75 and 96000 frames give 48000 frames; a crossfade of 50 scales that
    // by 0.75 to 36000, and a rate of 48000 makes 0.75 s.
    double len = (p(kLoopEnd) - p(kLoopStart)) * frames;
    len *= 1 - 0.005 * p(kCrossfade);
    if (rate != 0)
        len /= rate;
    // Each 12 of root above the calibration note doubles the time: root 12 above it with fine 0
    // turns 0.75 s into 1.5 s; fine is taken in hundredths and subtracted.
    double seconds = len * std::pow(2.0, (p(kRootNote) - 0.01 * p(kFineTune) - p(kCalibrationNote)) / 12);
    // A NaN or infinite result publishes 0 instead.
    Publish(m_loopTime, std::isfinite(seconds) ? static_cast<float>(seconds) : 0.0f);
}

uint64_t VmraXFadeLooperView::SceneDigest() const
{
    // Every value the scene draws from is folded in byte by byte, each read through Observe, so a
    // change in any of them changes the digest.
    uint64_t hash = 1469598103934665603ull; // FNV-1a
    auto add = [&hash](auto value) {
        unsigned char bytes[sizeof value];
        memcpy(bytes, &value, sizeof value);
        for (unsigned char b : bytes)
            hash = (hash ^ b) * 1099511628211ull;
    };
    if (const DataToGui* d = Unit() ? Unit()->GetDataToGui() : nullptr)
    {
        for (const float* f : {&d->playPosition, &d->playGain, &d->crossfadePosition, &d->crossfadeGain,
                               &d->recordPosition, &d->recordGain, &d->timeSigNumerator, &d->bufferFrames,
                               &d->bufferSampleRate})
            add(Observe(*f));
        add(Observe(d->tempo));
        add(Observe(d->timeSigDenominator));
        for (const bool& flag : d->guiBools)
            add(Observe(flag));
    }
    add(Observe(m_loopTime));
    // Four values per column, kColumns columns; skipped while there is no waveform or no overview.
    if (const float* overview = m_elements.waveform ? m_elements.waveform->Overview() : nullptr)
        for (int i = 0; i < 4 * VL::WaveformDisplay::kColumns; ++i)
            add(Observe(overview[i]));
    return hash;
}

void VmraXFadeLooperView::FilesOver(bool over)
{
    // Ignored with no window or before the waveform exists.
    if (!m_manager || !m_elements.waveform)
        return;
    m_elements.waveform->SetDropHighlight(over);
    m_manager->NudgeGUI();
}

void VmraXFadeLooperView::FilesDropped(const char* uriList)
{
    m_samples->Dropped(uriList);
}

// ---- buttons ----------------------------------------------------------------------------

void VmraXFadeLooperView::LoadSampleButtonProc(VL::Button*, void* view)
{
    static_cast<VmraXFadeLooperView*>(view)->m_samples->Load();
}

void VmraXFadeLooperView::SaveSampleButtonProc(VL::Button*, void* view)
{
    static_cast<VmraXFadeLooperView*>(view)->m_samples->Save();
}

void VmraXFadeLooperView::NextSampleButtonProc(VL::Button*, void* view)
{
    static_cast<VmraXFadeLooperView*>(view)->m_samples->Browse(true);
}

void VmraXFadeLooperView::PrevSampleButtonProc(VL::Button*, void* view)
{
    static_cast<VmraXFadeLooperView*>(view)->m_samples->Browse(false);
}

void VmraXFadeLooperView::AboutButtonProc(VL::Button*, void* view)
{
    static_cast<VmraXFadeLooperView*>(view)->m_prefs->Open();
}

std::string VmraXFadeLooperView::SamplePath() const
{
    // Another thread (an OSC client) may store a longer path between asking
    // for the size and reading: the buffer holds the longest there is.
    char path[VmraProgramORVOv1::kPathSize + 1] = {};
    // size allows kPathSize bytes, so the extra zeroed byte always remains as terminator even when
    // the unit fills them all.
    unsigned long size = VmraProgramORVOv1::kPathSize;
    VmraAuBase* unit = Unit();
    if (!unit || AudioUnitGetProperty(unit, kOrvoProperty_SamplePath, kAudioUnitScope_Global, 0, path, &size) != noErr)
        return std::string();
    // The string ends at the first zero byte of the buffer.
    return path;
}

float VmraXFadeLooperView::LoopTime() const
{
    // Read through Observe, since UpdateGuiLoopTime may Publish from a host thread.
    return Observe(m_loopTime);
}
