ardour {
	["type"]    = "dsp",
	name        = "Plovern Test Signal",
	category    = "Utility",
	license     = "MIT",
	author      = "MOXEN",
	description = [[Drum-like bursts over a quiet tone, a different tone on each channel]]
}

function dsp_ioconfig ()
	return { { audio_in = -1, audio_out = -1 } }
end

local rate = 48000
local position = 0
local seed = 1

function dsp_init (sampleRate)
	rate = sampleRate
end

function dsp_run (ins, outs, n_samples)
	local period = math.floor (rate / 4)
	for c = 1, #outs do
		local out = outs[c]:array ()
		local toneHz = 110 * (c + 1)
		for i = 1, n_samples do
			local n = position + i - 1
			local sinceHit = n % period
			local hit = math.floor (n / period)
			local level = (hit % 2 == 0) and 0.9 or 0.45
			seed = (seed * 1103515245 + 12345) % 2147483648
			local noise = seed / 1073741824 - 1
			local burst = level * math.exp (-sinceHit / (0.04 * rate)) * (0.6 * math.sin (2 * math.pi * 80 * sinceHit / rate) + 0.4 * noise)
			out[i] = 0.08 * math.sin (2 * math.pi * toneHz * n / rate) + burst
		end
	end
	position = position + n_samples
end
