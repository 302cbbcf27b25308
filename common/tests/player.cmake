singara_test(common_player_test SOURCES player_test.cpp LIBS singara_testing)
