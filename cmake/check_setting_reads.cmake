# Checks that every read and write of a setting under src/ names it through
# the settings table (base/settings_table.h: `Settings::name.key`, or
# `readSetting(store, Settings::name)`), never by a text of its own or by a
# constant of its own class:
#   cmake -DROOT=<source folder> -P check_setting_reads.cmake
# Prints each call of a store that names a key by a string literal or a k…Key
# constant, and fails when there is any.

set(calls "boolValue|integerValue|doubleValue|stringValue|stringListValue|bytesValue|setValue|removeValue|registerDefault")
set(own_key "(\"|([A-Za-z_]+::)?k[A-Za-z]*Key[^A-Za-z_])")
file(GLOB_RECURSE files RELATIVE "${ROOT}" "${ROOT}/src/*.h" "${ROOT}/src/*.cpp")
list(SORT files)
set(problems 0)
foreach(file IN LISTS files)
  if(file MATCHES "^src/base/settings_(keys|table)\\.")
    continue()
  endif()
  file(STRINGS "${ROOT}/${file}" lines REGEX "(\\.|->)(${calls}|value)\\([ \t]*${own_key}")
  foreach(line IN LISTS lines)
    # A document's or a database's own fields (json.value("type", …)) are no settings.
    if(line MATCHES "(\\.|->)value\\([ \t]*\"")
      continue()
    endif()
    string(STRIP "${line}" line)
    message("${file}: ${line}")
    math(EXPR problems "${problems} + 1")
  endforeach()
endforeach()

if(problems GREATER 0)
  message(FATAL_ERROR "${problems} setting read(s) or write(s) name their key outside the settings table: "
                      "declare the setting in src/base/settings_table.h and read it through Settings::.")
endif()
message("Every setting is read and written through the settings table.")
