// The LV2 instrument in a real host: jalv.gtk3 on a JACK server with the
// dummy driver, under Xvfb. jalv embeds the UI (instance access, through
// suil's X11-in-GTK wrapper); the editor draws, and an XTest drag on a knob
// changes the parameter of the instance that jalv runs, read back over the
// instance's own OSC server with oscsend and oscdump.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "testsupport/ChildProcess.h"
#include "testsupport/GuiTestSupport.h"
#include "testsupport/OscPeers.h"
#include "xfadelooper/ParamInfo.h"

namespace
{
constexpr int W = 828;
constexpr int H = 490;
} // namespace

TEST(Jalv, EmbedsTheEditorWhichDrawsAndADragChangesTheInstancesParameter)
{
#ifdef ORVO_SANITIZED
    GTEST_SKIP() << "plug-ins built with -fsanitize=" ORVO_SANITIZED " cannot be loaded into jalv";
#endif
    guitest::RequireDisplay();
    guitest::Watchdog watchdog("the jalv test", 240);
    guitest::ScratchEnvironment environment;
    const int base = oscpeers::ChooseBasePort(1);
    ASSERT_GT(base, 0);
    setenv("LV2_PATH", ORVO_LV2_PATH, 1);
    const std::string logs = environment.Path();

    JackDummyServer jackd(ORVO_JACKD, ORVO_JACK_WAIT, "orvo-lv2-test-", logs);
    ASSERT_TRUE(jackd.Ready()) << jackd.Log();

    // The instance listens for OSC on the base port + 1.
    ChildProcess jalv({ORVO_JALV_GTK3, "-n", "orvotide", "-c", "OSCPort=1", "https://velmora.com/plugins/orvotide#instrument"},
               logs + "/jalv.log");
    ASSERT_TRUE(jalv.Started());
    std::unique_ptr<guitest::HostWindow> window = guitest::HostWindow::Find("Orvotide", W, H, 60000);
    ASSERT_NE(window->Id(), 0u) << "jalv showed no editor\n" << fileText(logs + "/jalv.log");

    ASSERT_TRUE(guitest::WaitFor([&] { return window->HasDrawn(); }, 60000)) << "the editor never drew in jalv";
    guitest::SavePng(window->Shot(), "lv2-jalv.png");

    oscpeers::OscDump client;
    ASSERT_TRUE(client.Running());
    const float before = oscpeers::AskParameter(client, base + 1, kParam_FilterCutoff);
    ASSERT_EQ(before, astParamInfos[kParam_FilterCutoff].defaultValue) << "no answer over OSC";

    // A drag up on the filter cutoff knob.
    window->DragUp(304, 392, 40);

    const float after = oscpeers::WaitForParameterAbove(client, base + 1, kParam_FilterCutoff, before, 20000);
    EXPECT_GT(after, before) << "the instance's cutoff stayed at " << after;

    // jalv ends cleanly, its UI and the instance with it.
    EXPECT_TRUE(jalv.Stop()) << fileText(logs + "/jalv.log");
    EXPECT_TRUE(jackd.Stop());
}
