-- Ardour's headless Lua session tool (ardour7-lua) driven by
-- run-ardour-session.sh, in two launches:
--
--   ardour7-lua ardour-session.lua create DIR [lv2]
--     New session in DIR (48 kHz, Dummy backend): a MIDI track "Synth" with
--     OrvoVST playing two notes, an audio track "Effect" with OrvoEffVST on a
--     region of a 1 kHz sine, a few parameters changed; the effect records
--     the sine into its loop (a bounce with recording on); saved and closed.
--     With lv2, the LV2 plug-ins take the VST ones' places.
--   ardour7-lua ardour-session.lua render DIR [lv2]
--     Reopens the session, checks both plug-ins and their parameters are
--     back, bounces both tracks through their plug-in, then the effect
--     alone playing its recorded loop as a drone (dry signal off), saves and
--     closes.
--
-- Lines starting with "RESULT " tell the shell script what was written;
-- any failed check raises an error, which makes ardour7-lua exit non-zero.

local LV2 = arg[3] == "lv2"
local SYNTH_ID = LV2 and "https://velmora.com/plugins/orvotide#instrument" or "1447852134" -- 'VLxf'
local EFFECT_ID = LV2 and "https://velmora.com/plugins/orvotide#effect" or "1447852133"   -- 'VLxe'
local PLUGIN_TYPE = LV2 and ARDOUR.PluginType.LV2 or ARDOUR.PluginType.LXVST
local RATE = 48000
local STATE = "orvo"

-- Parameters set at creation and expected back after reopening: in the
-- host's 0...1 for VST, in the parameters' own units for LV2 (the same
-- values: Attack 0.05 s, Release 0.1 s, Crossfade 25 %).
local SYNTH_PARAMS = LV2 and { [7] = 0.05, [9] = 0.1 } or { [7] = 0.01, [9] = 0.02 }
local EFFECT_PARAMS = LV2 and { [6] = 25 } or { [6] = 0.25 }
-- Record On/Off (37) on, then off; for the loop's playback Dry Level (39)
-- off and Drone 0 On/Off (41) on. The same in 0...1 and in plain values.
local RECORD_ON, RECORD_OFF = { [37] = 1 }, { [37] = 0 }
local LOOP_ALONE = { [39] = 0, [41] = 1 }

-- Two notes in beats at the session's default 120 BPM: 0.0-1.0 s and
-- 3.0-4.0 s. run-ardour-session.sh looks for sound and silence at these times.
local NOTES = { { start = 0, length = 2, key = 60 }, { start = 6, length = 2, key = 67 } }
local SYNTH_SECONDS = 5
local TONE_SECONDS = 2

local function fail(message)
  error("FAIL: " .. message, 0)
end

local function check(condition, message)
  if not condition then
    fail(message)
  end
end

local function insert_of(route, unique_id)
  for i = 0, 15 do
    local proc = route:nth_plugin(i)
    if proc:isnil() then
      break
    end
    local insert = proc:to_insert()
    if not insert:isnil() and insert:plugin(0):unique_id() == unique_id then
      return proc
    end
  end
  return nil
end

local function add_plugin(route, unique_id)
  local proc = ARDOUR.LuaAPI.new_plugin(Session, unique_id, PLUGIN_TYPE, "")
  check(not proc:isnil(), "Ardour cannot create the plug-in with ID " .. unique_id ..
    " (not scanned, or it failed to instantiate)")
  check(route:add_processor_by_index(proc, 0, nil, true) == 0,
    "Ardour cannot add plug-in " .. unique_id .. " to track " .. route:name())
  return proc
end

local function set_params(proc, params, what)
  for index, value in pairs(params) do
    check(ARDOUR.LuaAPI.set_processor_param(proc, index, value),
      string.format("%s: cannot set parameter %d to %g", what, index, value))
  end
end

local function expect_params(proc, params, what)
  for index, value in pairs(params) do
    local got = ARDOUR.LuaAPI.get_processor_param(proc, index)
    check(math.abs(got - value) < 1e-4,
      string.format("%s: parameter %d is %g, expected %g", what, index, got, value))
  end
end

local function bounce(track, proc, seconds, name)
  local region = track:bounce_range(0, seconds * RATE, ARDOUR.InterThreadInfo(), proc, true, name)
  check(not region:isnil(), "bounce of track " .. track:name() .. " failed")
  local audio = region:to_audioregion()
  check(not audio:isnil(), "bounce of track " .. track:name() .. " gave no audio region")
  for c = 0, audio:n_channels() - 1 do
    print(string.format("RESULT %s %s", name, region:source(c):to_filesource():path()))
  end
  return region
end

local function create(dir)
  check(create_session(dir, STATE, RATE), "cannot create a session in " .. dir)
  local bpm = Temporal.TempoMap.read():tempo_at(Temporal.timepos_t(0)):note_types_per_minute()
  check(math.abs(bpm - 120) < 1e-6, "the new session's tempo is " .. bpm .. " BPM, expected 120")

  -- The instrument, on a MIDI track.
  local midi = ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1)
  local stereo = ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2)
  local tracks = Session:new_midi_track(midi, stereo, true, ARDOUR.PluginInfo(), nil, nil, 1, "Synth",
    ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
  check(tracks:size() == 1, "cannot create the MIDI track")
  local synth = tracks:front()
  local synth_proc = add_plugin(synth, SYNTH_ID)
  set_params(synth_proc, SYNTH_PARAMS, "OrvoVST")
  expect_params(synth_proc, SYNTH_PARAMS, "OrvoVST")

  -- A MIDI region: Lua cannot make one from nothing, so bounce the empty
  -- track without processing and fill the result with notes.
  local region = synth:bounce_range(0, SYNTH_SECONDS * RATE, ARDOUR.InterThreadInfo(),
    ARDOUR.LuaAPI.nil_proc(), false, "notes")
  check(not region:isnil() and not region:to_midiregion():isnil(), "bounce of the empty MIDI track failed")
  local model = region:to_midiregion():midi_source(0):model()
  local diff = model:new_note_diff_command("notes")
  for _, n in ipairs(NOTES) do
    diff:add(ARDOUR.LuaAPI.new_noteptr(0, Temporal.Beats(n.start, 0), Temporal.Beats(n.length, 0), n.key, 100))
  end
  model:apply_command(Session, diff)
  synth:playlist():add_region(region, Temporal.timepos_t(0), 1, false)

  -- A known signal for the effect: Ardour's own sine generator, bounced.
  local tone = Session:new_audio_track(1, 2, nil, 1, "Tone", ARDOUR.PresentationInfo.max_order,
    ARDOUR.TrackMode.Normal, true):front()
  local sine = ARDOUR.LuaAPI.new_luaproc(Session, "SinGen")
  check(not sine:isnil(), "Ardour's SinGen generator is missing")
  check(tone:add_processor_by_index(sine, 0, nil, true) == 0, "cannot add SinGen to the tone track")
  local tone_region = bounce(tone, sine, TONE_SECONDS, "tone")

  -- The effect, on an audio track playing the sine.
  local effect = Session:new_audio_track(1, 2, nil, 1, "Effect", ARDOUR.PresentationInfo.max_order,
    ARDOUR.TrackMode.Normal, true):front()
  local effect_proc = add_plugin(effect, EFFECT_ID)
  set_params(effect_proc, EFFECT_PARAMS, "OrvoEffVST")
  expect_params(effect_proc, EFFECT_PARAMS, "OrvoEffVST")
  effect:playlist():add_region(tone_region, Temporal.timepos_t(0), 1, false)
  set_params(effect_proc, RECORD_ON, "OrvoEffVST")
  bounce(effect, effect_proc, TONE_SECONDS, "recording")
  set_params(effect_proc, RECORD_OFF, "OrvoEffVST")

  check(Session:save_state("", false, false, false, false, false) == 0, "cannot save the session")
  close_session()
  print("RESULT created " .. dir)
end

local function render(dir)
  check(load_session(dir, STATE), "cannot reopen the session in " .. dir)
  local synth = Session:route_by_name("Synth")
  local effect = Session:route_by_name("Effect")
  check(not synth:isnil() and not effect:isnil(), "the reopened session lacks its tracks")
  local synth_proc = insert_of(synth, SYNTH_ID)
  local effect_proc = insert_of(effect, EFFECT_ID)
  check(synth_proc, "the reopened session lacks OrvoVST on track Synth")
  check(effect_proc, "the reopened session lacks OrvoEffVST on track Effect")
  expect_params(synth_proc, SYNTH_PARAMS, "OrvoVST after reopening")
  expect_params(effect_proc, EFFECT_PARAMS, "OrvoEffVST after reopening")

  bounce(synth:to_track(), synth_proc, SYNTH_SECONDS, "synth")
  bounce(effect:to_track(), effect_proc, TONE_SECONDS, "effect")
  -- What the effect recorded before the session was saved, as a drone.
  set_params(effect_proc, LOOP_ALONE, "OrvoEffVST")
  bounce(effect:to_track(), effect_proc, TONE_SECONDS, "loop")

  -- Saved again, so that the plug-ins' chunks are what they report now.
  check(Session:save_state("", false, false, false, false, false) == 0, "cannot save the session again")
  close_session()
  print("RESULT rendered " .. dir)
end

local mode, dir = arg[1], arg[2]
check(dir, "usage: ardour7-lua ardour-session.lua create|render DIR [lv2]")
if mode == "create" then
  create(dir)
elseif mode == "render" then
  render(dir)
else
  fail("unknown mode " .. tostring(mode))
end
