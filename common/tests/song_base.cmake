# The song base module and the song file names.
singara_test(common_song_base_test SOURCES song_base_test.cpp LIBS singara_common)
