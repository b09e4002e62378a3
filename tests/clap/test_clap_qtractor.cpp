// The CLAP instrument in Qtractor (Debian's, which loads CLAP plug-ins) under
// Xvfb, on a JACK server with the dummy driver. The session the test writes
// puts the instrument on a MIDI track with the Filter Cutoff automation
// curve armed for capture; a double-click on the plug-in opens its editor
// inside Qtractor's window, the editor draws, and an XTest drag on the
// cutoff knob is recorded by Qtractor as automation. Qtractor saves the
// session on SIGUSR1; the test reads the curve's MIDI file back.
//
// Qtractor starts its engine only when it can open the ALSA sequencer, and
// machines without a sound card have no /dev/snd/seq: the test loads a
// stand-in for the sequencer functions into Qtractor with LD_PRELOAD
// (AlsaSeqStandIn.c).
//
// Qtractor keeps the values of one gesture and records its last one when the
// gesture ends: one node per drag, holding the value the knob was left at.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "testsupport/ChildProcess.h"
#include "testsupport/GuiTestSupport.h"
#include "tools/HostEvents.h"
#include "xfadelooper/ParamInfo.h"

namespace
{
constexpr int W = 828;
constexpr int H = 490;

std::string sessionText(const std::string& folder)
{
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE qtractorSession>
<session name="test" version="0.9.31">
 <properties><directory>)" +
           folder + R"(</directory><sample-rate>44100</sample-rate><tempo>120</tempo>
  <ticks-per-beat>960</ticks-per-beat><beats-per-bar>4</beats-per-bar><beat-divisor>2</beat-divisor></properties>
 <devices><audio-engine><audio-control><transport-mode>none</transport-mode></audio-control></audio-engine></devices>
 <tracks>
  <track name="Orvo" type="midi">
   <properties><input-bus>Master</input-bus><output-bus>Master</output-bus><midi-omni>1</midi-omni>
    <midi-channel>0</midi-channel></properties>
   <state><mute>0</mute><solo>0</solo><record>0</record><monitor>0</monitor><gain>1</gain><panning>0</panning></state>
   <plugins>
    <plugin type="CLAP">
     <filename>)" + ORVO_CLAP_PATH + R"(</filename>
     <index>0</index>
     <activated>1</activated>
     <curve-file>
      <filename>cutoff_curve.mid</filename>
      <curve-items>
       <curve-item name="Filter Cutoff" index="15" mode="Linear">
        <type>NONREGPARAM</type><channel>0</channel><param>0</param><process>1</process><capture>1</capture>
       </curve-item>
      </curve-items>
     </curve-file>
    </plugin>
   </plugins>
  </track>
 </tracks>
</session>
)";
}

// A MIDI file with one empty track: the curve Qtractor records into.
void writeEmptyMidi(const std::string& path)
{
    const unsigned char bytes[] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 1, 0x03, 0xC0,
                                   'M', 'T', 'r', 'k', 0, 0, 0, 4, 0, 0xFF, 0x2F, 0};
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// The text between <tag...> and </tag> after the first occurrence of after.
std::string elementAfter(const std::string& xml, const std::string& after, const std::string& tag)
{
    const size_t from = xml.find(after);
    if (from == std::string::npos)
        return "";
    const size_t open = xml.find("<" + tag, from);
    const size_t start = open == std::string::npos ? open : xml.find('>', open);
    const size_t end = start == std::string::npos ? start : xml.find("</" + tag + ">", start);
    return end == std::string::npos ? "" : xml.substr(start + 1, end - start - 1);
}

time_t modified(const std::string& path)
{
    struct stat s{};
    return stat(path.c_str(), &s) == 0 ? s.st_mtim.tv_sec * 1000000000L + s.st_mtim.tv_nsec : 0;
}

// The values of the NRPN nodes in a curve file, in plain units.
std::vector<double> curveValues(const std::string& path)
{
    std::vector<TimedMidi> events;
    std::string error;
    std::vector<double> values;
    if (!LoadMidiFile(path, &events, &error))
        return values;
    const ParamInfo& p = astParamInfos[kParam_FilterCutoff];
    int msb = -1;
    for (const TimedMidi& m : events)
    {
        if ((m.bytes[0] & 0xF0) != 0xB0)
            continue;
        if (m.bytes[1] == 6)
            msb = m.bytes[2];
        else if (m.bytes[1] == 38 && msb >= 0)
        {
            const double fraction = static_cast<double>((msb << 7) | m.bytes[2]) / 16383.0;
            values.push_back(p.min + fraction * (p.max - p.min));
            msb = -1;
        }
    }
    return values;
}
} // namespace

TEST(Qtractor, OpensTheEditorAndRecordsAKnobDragAsAutomation)
{
#ifdef ORVO_SANITIZED
    GTEST_SKIP() << "plug-ins built with -fsanitize=" ORVO_SANITIZED " cannot be loaded into Qtractor";
#endif
    guitest::RequireDisplay();
    guitest::Watchdog watchdog("the Qtractor test", 240);
    guitest::ScratchEnvironment environment;
    const std::string root = environment.Path();
    setenv("HOME", root.c_str(), 1);
    // Qtractor's settings: its messages on standard output, no autosave, a
    // double-click opens the plug-in's own editor.
    const std::string settings = root + "/config/rncbc.org";
    ASSERT_EQ(system(("mkdir -p " + settings + " " + root + "/session").c_str()), 0);
    std::ofstream(settings + "/Qtractor.conf") << "[Options]\nDisplay\\StdoutCapture=false\n"
                                                  "Display\\ConfirmRemove=false\n[AutoSave]\nEnabled=false\n"
                                                  "[Plugins]\nOpenEditor=true\n";
    const std::string folder = root + "/session";
    const std::string session = folder + "/test.qtr";
    std::ofstream(session) << sessionText(folder);
    writeEmptyMidi(folder + "/cutoff_curve.mid");

    JackDummyServer jackd(ORVO_JACKD, ORVO_JACK_WAIT, "orvo-clap-test-", root);
    ASSERT_TRUE(jackd.Ready()) << jackd.Log();

    setenv("LD_PRELOAD", ORVO_SEQ_STAND_IN, 1);
    ChildProcess qtractor({ORVO_QTRACTOR, session}, root + "/qtractor.log");
    unsetenv("LD_PRELOAD");
    ASSERT_TRUE(qtractor.Started());
    std::unique_ptr<guitest::HostWindow> main = guitest::HostWindow::Find(session, 0, 0, 60000);
    ASSERT_NE(main->Id(), 0u) << "no Qtractor window\n" << fileText(root + "/qtractor.log");

    // A double-click on the plug-in in the track's list opens its editor
    // (tried again while the session is still loading).
    std::unique_ptr<guitest::HostWindow> editor;
    ASSERT_TRUE(WaitUntilMs(
        [&] {
            main->PointerTo(180, 179);
            for (int click = 0; click < 2; ++click)
            {
                main->Button(1, true);
                main->Button(1, false);
            }
            editor = guitest::HostWindow::Find("Orvotide - Orvo", W, H, 2000);
            return editor->Id() != 0;
        },
        60000))
        << "the editor did not open\n" << fileText(root + "/qtractor.log");
    ASSERT_TRUE(guitest::WaitFor([&] { return editor->HasDrawn(); }, 60000)) << "the editor never drew in Qtractor";
    guitest::SavePng(editor->Shot(), "clap-qtractor.png");

    // A drag up on the filter cutoff knob.
    editor->DragUp(304, 392, 40, 30);
    guitest::WaitFor([] { return false; }, 1000);

    // Saved on SIGUSR1, with no dialog.
    const time_t before = modified(session);
    kill(qtractor.Pid(), SIGUSR1);
    ASSERT_TRUE(WaitUntilMs([&] { return modified(session) != before; }, 20000)) << "Qtractor did not save";
    std::string saved;
    ASSERT_TRUE(WaitUntilMs(
        [&] {
            saved = fileText(session);
            return saved.find("</session>") != std::string::npos;
        },
        10000));
    const std::string cutoffText = elementAfter(saved, "<curve-file>", "filename");
    // The plug-in's saved value (Qtractor writes attributes in any order).
    std::smatch param;
    ASSERT_TRUE(std::regex_search(saved, param, std::regex(R"(<param[^>]*index="15"[^>]*>([^<]*)</param>)")))
        << saved;
    const double cutoff = atof(param[1].str().c_str());
    EXPECT_GT(cutoff, astParamInfos[kParam_FilterCutoff].defaultValue) << "the drag did not reach Qtractor";
    ASSERT_FALSE(cutoffText.empty()) << saved;
    const std::vector<double> nodes = curveValues(folder + "/" + cutoffText);
    ASSERT_FALSE(nodes.empty()) << "no automation recorded in " << cutoffText;
    // 14 bits over 50...12000 Hz: steps of 0.73 Hz.
    EXPECT_NEAR(nodes.back(), cutoff, 1.0);

    EXPECT_TRUE(qtractor.Stop()) << fileText(root + "/qtractor.log");
    EXPECT_TRUE(jackd.Stop());
}
