-- The Ardour session of the Ardour host test, run by ardour7-lua:
--   plovern-session.lua build <folder> <VST3|LV2> <plug-in id> <channels> <preset> [<parameter name>=<value>]...
--     a session in <folder> with one track: a three-second test signal (made by the
--     "Plovern Test Signal" script, bounced to a region) into the plug-in, with the
--     preset loaded and then the parameters set (values as Ardour takes them); saved.
--   plovern-session.lua describe <folder> <channels>
--     reopens the saved session and prints each input parameter of the plug-in, as
--     "param<TAB>name<TAB>value<TAB>enumeration<TAB>steps<TAB>label=value;..." lines,
--     then bounces the track through the plug-in and prints the files, one a
--     channel, as "processed<TAB>path" lines.
--   build prints the values the session saved, as "saved<TAB>name<TAB>value" lines.
local mode, folder = arg[1], arg[2]
local sessionName = "plovern"
local sampleRate = 48000

local function parameter_name (plugin, index)
	local _, descriptor = plugin:get_parameter_descriptor (index, ARDOUR.ParameterDescriptor ())
	return descriptor[2].label
end

local function control (processor, index)
	return processor:to_automatable ():automation_control (Evoral.Parameter (ARDOUR.AutomationType.PluginAutomation, 0, index), false)
end

local function parameter_index (plugin, name)
	for i = 0, plugin:parameter_count () - 1 do
		if plugin:parameter_is_input (i) and parameter_name (plugin, i) == name then
			return i
		end
	end
	error ("the plug-in has no parameter named " .. name)
end

-- Each input parameter's value as Ardour shows it, as "<tag><TAB>name<TAB>value" lines.
local function print_values (tag, processor, plugin)
	for i = 0, plugin:parameter_count () - 1 do
		local c = control (processor, i)
		if plugin:parameter_is_input (i) and not c:isnil () then
			print (string.format ("%s\t%s\t%.9g", tag, parameter_name (plugin, i), c:get_value ()))
		end
	end
end

if mode == "build" then
	local pluginType, pluginId, channels, presetLabel = arg[3], arg[4], tonumber (arg[5]), arg[6]
	assert (create_session (folder, sessionName, sampleRate), "cannot create a session in " .. folder)
	local track = Session:new_audio_track (channels, 2, nil, 1, "Plovern", ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true):front ()
	assert (not track:isnil (), "cannot add a track")

	-- Ardour imports files only from its editor, so the signal is made in the
	-- session and bounced to files of the session.
	local generator = ARDOUR.LuaAPI.new_luaproc (Session, "Plovern Test Signal")
	assert (not generator:isnil (), "the test signal script is not installed")
	track:add_processor_by_index (generator, 0, nil, true)
	local region = track:bounce_range (0, 3 * sampleRate, ARDOUR.InterThreadInfo (), track:main_outs (), false, "signal")
	assert (not region:isnil (), "the bounce failed")
	track:remove_processor (generator, nil, true)
	-- No fades: the region must play as it was bounced.
	local audioRegion = region:to_audioregion ()
	audioRegion:set_fade_in_active (false)
	audioRegion:set_fade_out_active (false)
	track:playlist ():add_region (region, Temporal.timepos_t (0), 1, false, 0, 0, false)

	for i = 0, channels - 1 do
		print ("source\t" .. region:source (i):to_filesource ():path ())
	end

	-- A mono track's panner would spread the output over the stereo master at
	-- -3 dB; without it the one channel goes to both sides as it is.
	if channels == 1 then
		track:panner_shell ():set_bypassed (true)
	end

	local processor = ARDOUR.LuaAPI.new_plugin (Session, pluginId, ARDOUR.PluginType[pluginType], "")
	assert (not processor:isnil (), "Ardour cannot load " .. pluginId)
	assert (track:add_processor_by_index (processor, 0, nil, true) == 0, "cannot insert the plug-in")
	local plugin = processor:to_insert ():plugin (0)

	local preset = plugin:preset_by_label (presetLabel)
	assert (preset and preset.valid, "Ardour offers no preset " .. presetLabel)
	assert (plugin:load_preset (preset), "cannot load the preset " .. presetLabel)
	-- A VST3 program change reaches the plug-in in the next process cycle; the
	-- parameters are set after it, not overwritten by it.
	sleep (0.5)

	for i = 7, #arg do
		local name, value = string.match (arg[i], "^(.-)=(.*)$")
		local c = control (processor, parameter_index (plugin, name))
		c:set_value (tonumber (value), PBD.GroupControlDisposition.NoGroup)
	end

	-- What the session saves, once the plug-in has taken the values.
	sleep (0.5)
	print_values ("saved", processor, plugin)

	Session:save_state ("", false, false, false, false, false)
	close_session ()
elseif mode == "describe" then
	assert (load_session (folder, sessionName), "cannot open the session in " .. folder)
	local track = Session:route_by_name ("Plovern")
	assert (not track:isnil (), "the session lost its track")
	local processor = track:nth_plugin (0)
	assert (not processor:isnil (), "the session lost the plug-in")
	local plugin = processor:to_insert ():plugin (0)

	-- Values are shown as they stand once the plug-in has processed: what it
	-- reports in its first blocks counts.
	sleep (0.5)

	-- Each input parameter: its value, whether Ardour takes it as an enumeration,
	-- its number of steps (0 when continuous) and its scale points' names.
	for i = 0, plugin:parameter_count () - 1 do
		local c = control (processor, i)
		if plugin:parameter_is_input (i) and not c:isnil () then
			local _, descriptor = plugin:get_parameter_descriptor (i, ARDOUR.ParameterDescriptor ())
			local d = descriptor[2]
			local labels = {}
			for label, value in pairs (ARDOUR.LuaAPI.desc_scale_points (d)) do
				labels[#labels + 1] = label .. "=" .. value
			end
			table.sort (labels)
			print (string.format ("param\t%s\t%.9g\t%s\t%d\t%s", d.label, c:get_value (), tostring (d.enumeration), d.toggled and 2 or d.rangesteps, table.concat (labels, ";")))
		end
	end

	-- The track's three seconds through the reopened plug-in, bounced offline to
	-- files as the track plays them before its panner.
	local processed = track:to_track ():bounce_range (0, 3 * sampleRate, ARDOUR.InterThreadInfo (), track:main_outs (), false, "processed")
	assert (not processed:isnil (), "the bounce of the processed track failed")
	for i = 0, tonumber (arg[3]) - 1 do
		print ("processed\t" .. processed:source (i):to_filesource ():path ())
	end
	close_session ()
else
	error ("unknown mode " .. tostring (mode))
end
