# The I/O floor probe and the row-loop micro-benchmarks; run-benchmarks.sh
# builds and runs them beside the program.
if(NOT TARGET benchmark::benchmark)
  find_package(benchmark REQUIRED)
endif()

add_executable(io_floor ${CMAKE_CURRENT_LIST_DIR}/io_floor.cc)
add_executable(run_timed ${CMAKE_CURRENT_LIST_DIR}/run_timed.cc)

add_executable(veskaron_bench_rows ${CMAKE_CURRENT_LIST_DIR}/rows_bench.cc)
target_link_libraries(veskaron_bench_rows PRIVATE veskaron_core quavgen_lib benchmark::benchmark)

add_executable(veskaron_sequential ${CMAKE_CURRENT_SOURCE_DIR}/sequential_main.cc)
target_link_libraries(veskaron_sequential PRIVATE veskaron_core)

# netCDF tables beside text of the same rows; only where libnetcdf is found.
if(VESKARON_HAVE_NETCDF)
  add_executable(veskaron_bench_netcdf ${CMAKE_CURRENT_LIST_DIR}/netcdf_bench.cc)
  target_link_libraries(veskaron_bench_netcdf PRIVATE veskaron_core)
endif()
