#pragma once

// Small feeds for the GTFS tests, held in memory, and a way to write them
// out as a zip archive.

#include <map>
#include <string>

namespace orvanta::gtfs::testfeeds {

using Files = std::map<std::string, std::string, std::less<>>;

// A valid feed of two towns: station S (platforms S1, S2), stops B and C;
// one route with two trips a day on weekdays of January 2027; one transfer,
// one fare.
Files Base();

// Writes the files into a zip at `path`; each name may hold a folder part.
void WriteZip(const std::string& path, const Files& files);

// The directory of the npm package sample-gtfs-feed's feed.
std::string SampleFeedDir();

}  // namespace orvanta::gtfs::testfeeds
