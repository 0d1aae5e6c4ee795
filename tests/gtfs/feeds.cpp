/*
 * Supplies the GTFS tests with a small valid feed as a map from file name to text, and writes such
 * maps out as zip archives. Tests take a fresh map, change it if they need to, and load it from
 * memory or from disk. A third helper gives the path of the sample feed installed by npm.
 */
#include "tests/gtfs/feeds.hpp"

#include <zip.h>

#include <cstdlib>
#include <stdexcept>

namespace orvanta::gtfs::testfeeds {

// Built anew on each call, so callers may edit the result freely. Tests rely on the exact text and
// row order, for they search for pieces of it and expect certain line numbers.
Files Base() {
  return {
      {"agency.txt",
       "agency_id,agency_name,agency_url,agency_timezone\n"
       "RZD,Railways,https://example.org,Europe/Moscow\n"},
      {"stops.txt",
       "stop_id,stop_name,stop_lat,stop_lon,location_type,parent_station,zone_id\n"
       "S,Central,55.0,37.0,1,,\n"
       "S1,Central platform 1,55.0,37.0,0,S,Z1\n"
       "S2,Central platform 2,55.001,37.0,0,S,Z1\n"
       "B,Bravo,55.5,37.5,,,Z2\n"
       "C,Charlie,56.0,38.0,,,Z2\n"},
      {"routes.txt",
       "route_id,agency_id,route_short_name,route_long_name,route_type,route_color\n"
       "R1,RZD,1,Central - Charlie,2,FF0000\n"},
      {"trips.txt",
       "route_id,service_id,trip_id,trip_headsign\n"
       "R1,WK,T1,Charlie\n"
       "R1,WK,T2,Charlie\n"},
      {"stop_times.txt",
       "trip_id,arrival_time,departure_time,stop_id,stop_sequence\n"
       "T1,08:00:00,08:00:00,S1,1\n"
       "T1,09:00:00,09:05:00,B,2\n"
       "T1,10:00:00,10:00:00,C,3\n"
       "T2,23:00:00,23:00:00,S2,1\n"
       "T2,24:10:00,24:15:00,B,2\n"
       "T2,25:30:00,25:30:00,C,3\n"},
      {"calendar.txt",
       "service_id,monday,tuesday,wednesday,thursday,friday,saturday,sunday,start_date,end_date\n"
       "WK,1,1,1,1,1,0,0,20270101,20270131\n"},
      {"calendar_dates.txt",
       "service_id,date,exception_type\n"
       "WK,20270101,2\n"
       "WK,20270102,1\n"},
      {"transfers.txt",
       "from_stop_id,to_stop_id,transfer_type,min_transfer_time\n"
       "S1,S2,2,180\n"},
      {"fare_attributes.txt",
       "fare_id,price,currency_type,payment_method,transfers\n"
       "F1,1500.00,RUB,0,\n"},
      {"fare_rules.txt",
       "fare_id,route_id,origin_id,destination_id\n"
       "F1,R1,,\n"},
  };
}

void WriteZip(const std::string& path, const Files& files) {
  int err = 0;
  zip_t* z = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (z == nullptr) throw std::runtime_error("cannot create " + path);
  for (const auto& [name, bytes] : files) {
    // With a last argument of 0 libzip borrows the bytes and reads them when the archive is
    // closed, so `files` must stay alive and unchanged until then.
    zip_source_t* src = zip_source_buffer(z, bytes.data(), bytes.size(), 0);
    if (src == nullptr || zip_file_add(z, name.c_str(), src, ZIP_FL_OVERWRITE) < 0) {
      throw std::runtime_error("cannot add " + name);
    }
  }
  // Closing is what writes the archive, so a failed write may first show here.
  if (zip_close(z) != 0) throw std::runtime_error("cannot write " + path);
}

std::string SampleFeedDir() {
  // Without the variable the path is relative to the working directory, which must then be the
  // source root.
  const char* root = std::getenv("ORVANTA_SOURCE_DIR");
  return std::string(root == nullptr ? "." : root) + "/node_modules/sample-gtfs-feed/gtfs";
}

}  // namespace orvanta::gtfs::testfeeds
