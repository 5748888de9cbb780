-- Loaded into a standalone mpv by mpv_smoothness.sh: once playback has
-- started and settled, counts for a while and prints the same figures as
-- playback_smoothness_bench, then quits.
local seconds = tonumber(mp.get_opt("smoothness-seconds") or "30")
local settle = tonumber(mp.get_opt("smoothness-settle") or "3")
local counters = {"frame-drop-count", "decoder-frame-drop-count", "vo-delayed-frame-count",
                  "mistimed-frame-count", "estimated-frame-number"}

-- The process's user+system CPU seconds (fields 14 and 15 of /proc/self/stat).
local function cpu_seconds()
  local f = io.open("/proc/self/stat")
  local stat = f:read("*a")
  f:close()
  local fields = {}
  for field in stat:gsub("^.*%) ", ""):gmatch("%S+") do fields[#fields + 1] = field end
  -- fields[1] is the state (field 3 of the file)
  return (tonumber(fields[12]) + tonumber(fields[13])) / 100
end

local function peak_rss_mb()
  for line in io.lines("/proc/self/status") do
    local kb = line:match("^VmHWM:%s+(%d+)")
    if kb then return tonumber(kb) / 1024 end
  end
  return -1
end

local function read_counters()
  local values = {}
  for _, name in ipairs(counters) do values[name] = mp.get_property_number(name, -1) end
  return values
end

local started = false
mp.register_event("playback-restart", function()
  if started then return end
  started = true
  mp.add_timeout(settle, function()
    local start, start_cpu, start_time = read_counters(), cpu_seconds(), mp.get_time()
    mp.add_timeout(seconds, function()
      local stop, wall = read_counters(), mp.get_time() - start_time
      local out = io.stdout
      out:write(string.format("seconds %.1f\n", wall))
      out:write("hwdec_current " .. mp.get_property("hwdec-current", "unavailable") .. "\n")
      out:write("video_sync " .. mp.get_property("video-sync", "unavailable") .. "\n")
      for _, name in ipairs(counters) do
        local change = (start[name] < 0 or stop[name] < 0) and -1 or stop[name] - start[name]
        out:write(string.format("%s %d\n", name:gsub("-", "_"), change))
      end
      out:write(string.format("frames_expected %.0f\n", wall * mp.get_property_number("container-fps", 0)))
      out:write(string.format("cpu_percent_of_one_core %.1f\n", 100 * (cpu_seconds() - start_cpu) / wall))
      out:write(string.format("peak_rss_MB %.1f\n", peak_rss_mb()))
      out:flush()
      mp.command("quit")
    end)
  end)
end)
