# The forms the packages need of the release date (QUORVEL_RELEASE_DATE,
# YYYY-MM-DD, set beside project()), computed rather than written again:
#   QUORVEL_RELEASE_EPOCH    its midnight UTC in seconds since 1970, the time
#                            stamp of packages built from a tree without git
#   QUORVEL_RELEASE_RFC2822  the same midnight as a Debian changelog writes it
if(NOT QUORVEL_RELEASE_DATE MATCHES "^([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])$")
  message(FATAL_ERROR "QUORVEL_RELEASE_DATE '${QUORVEL_RELEASE_DATE}' is not YYYY-MM-DD")
endif()
set(year ${CMAKE_MATCH_1})
set(month_digits ${CMAKE_MATCH_2})
set(day_digits ${CMAKE_MATCH_3})
# Without their leading zeros, which math() could take for octal.
string(REGEX REPLACE "^0" "" month "${month_digits}")
string(REGEX REPLACE "^0" "" day "${day_digits}")

# Days from 1970-01-01 to the date in the proleptic Gregorian calendar, with
# the year taken to start in March so that the leap day comes last.
if(month LESS_EQUAL 2)
  math(EXPR y "${year} - 1")
  math(EXPR shifted_month "${month} + 9")
else()
  set(y ${year})
  math(EXPR shifted_month "${month} - 3")
endif()
math(EXPR era "${y} / 400")
math(EXPR year_of_era "${y} - ${era} * 400")
math(EXPR day_of_year "(153 * ${shifted_month} + 2) / 5 + ${day} - 1")
math(EXPR day_of_era
  "${year_of_era} * 365 + ${year_of_era} / 4 - ${year_of_era} / 100 + ${day_of_year}")
math(EXPR days "${era} * 146097 + ${day_of_era} - 719468")
math(EXPR QUORVEL_RELEASE_EPOCH "${days} * 86400")

# 1970-01-01 was a Thursday.
set(weekdays Thu Fri Sat Sun Mon Tue Wed)
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
math(EXPR weekday "${days} % 7")
math(EXPR month_index "${month} - 1")
list(GET weekdays ${weekday} weekday_name)
list(GET months ${month_index} month_name)
set(QUORVEL_RELEASE_RFC2822
  "${weekday_name}, ${day_digits} ${month_name} ${year} 00:00:00 +0000")

# The copyright's year and holder, as the licence states them:
#   QUORVEL_COPYRIGHT_YEAR, QUORVEL_AUTHORS
file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE copyright_line REGEX "^Copyright \\(c\\) " LIMIT_COUNT 1)
if(NOT copyright_line MATCHES "^Copyright \\(c\\) ([0-9][0-9][0-9][0-9]) (.+)$")
  message(FATAL_ERROR "LICENSE has no line 'Copyright (c) YEAR HOLDER'")
endif()
set(QUORVEL_COPYRIGHT_YEAR ${CMAKE_MATCH_1})
set(QUORVEL_AUTHORS "${CMAKE_MATCH_2}")
