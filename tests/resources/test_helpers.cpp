#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "game/game_state.h"
#include "resources/helpers.h"

TEST(DynArray, GrowsByDoublingAndKeepsOrder)
{
    DynArray array{nullptr, 0, 0, static_cast<int>(sizeof(int))};
    for (int i = 0; i < 70; i++) {
        dynarray_append(&array, &i);
        int capacity = array.capacity;
        EXPECT_EQ(capacity & (capacity / 16 - 1), 0);  // 16 times a power of two
        EXPECT_EQ(capacity % 16, 0);
    }
    EXPECT_EQ(array.count, 70);
    EXPECT_EQ(array.capacity, 128);
    for (int i = 0; i < 70; i++)
        EXPECT_EQ(*static_cast<int *>(dynarray_at(&array, i)), i);
    EXPECT_EQ(dynarray_at(&array, -1), nullptr);
    EXPECT_EQ(dynarray_at(&array, 70), nullptr);
    dynarray_free(&array);
    EXPECT_EQ(dynarray_at(&array, 0), nullptr);
}

TEST(DynArray, PointerListsHoldWholePointers)
{
    DynArray list{nullptr, 0, 0, DYNARRAY_POINTER_SIZE};
    std::vector<std::string> texts(40);
    for (int i = 0; i < 40; i++) {
        texts[i] = "item" + std::to_string(i);
        const char *p = texts[i].c_str();
        dynarray_append(&list, &p);
    }
    for (int i = 0; i < 40; i++)
        EXPECT_EQ(dynarray_ptr_at(&list, i), texts[i].c_str());
    dynarray_free(&list);
}

static int compare_ints(const void *a, const void *b)
{
    int x = *static_cast<const int *>(a), y = *static_cast<const int *>(b);
    return (x > y) - (x < y);
}

struct Wide {
    int key;
    char payload[13];
};

static int compare_wide(const void *a, const void *b)
{
    return compare_ints(&static_cast<const Wide *>(a)->key, &static_cast<const Wide *>(b)->key);
}

TEST(HeapSort, SortsAscendingForManySizes)
{
    std::srand(7);
    for (int n : {0, 1, 2, 3, 7, 16, 100, 1001}) {
        std::vector<int> values(n);
        for (int &v : values)
            v = std::rand() % 50;  // plenty of equal keys
        std::vector<int> expected = values;
        std::sort(expected.begin(), expected.end());
        heap_sort(values.data(), n, sizeof(int), compare_ints);
        EXPECT_EQ(values, expected) << "n=" << n;
    }
}

TEST(HeapSort, SwapsWholeOddSizedElements)
{
    std::vector<Wide> items;
    for (int i = 0; i < 50; i++) {
        Wide w{(i * 37) % 50, {}};
        std::snprintf(w.payload, sizeof w.payload, "k%d", w.key);
        items.push_back(w);
    }
    heap_sort(items.data(), static_cast<int>(items.size()), sizeof(Wide), compare_wide);
    for (int i = 0; i < 50; i++) {
        EXPECT_EQ(items[i].key, i);
        char expected[16];
        std::snprintf(expected, sizeof expected, "k%d", i);
        EXPECT_STREQ(items[i].payload, expected);
    }
}

class ConsoleRingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::memset(&console_ring, 0, sizeof console_ring);
        game.clock = 100.0;
    }
};

TEST_F(ConsoleRingTest, LongTextIsCutTo127Characters)
{
    std::string text(200, 'x');
    console_print(text.c_str());
    EXPECT_EQ(std::string(console_line_back(1)), std::string(127, 'x'));
    EXPECT_EQ(console_ring.next, 1);
}

TEST_F(ConsoleRingTest, LinesDropTwoSecondsAfterTheLastThenEveryFive)
{
    for (int i = 0; i < 6; i++) {
        game.clock = 100.0 + i * 0.01;
        console_print("message");
    }
    double last = game.clock;
    EXPECT_EQ(console_ring.visible, 5);
    EXPECT_DOUBLE_EQ(console_ring.show_until, last + 2.0);

    // Run frames of 1/60 s and note when each line drops.
    std::vector<double> drops;
    int visible = console_ring.visible;
    for (double clock = last; clock < last + 30.0; clock += 1.0 / 60) {
        console_expire(clock);
        if (console_ring.visible != visible) {
            drops.push_back(clock - last);
            visible = console_ring.visible;
        }
    }
    ASSERT_EQ(drops.size(), 5u);
    const double expected[] = {2, 7, 12, 17, 22};
    for (int i = 0; i < 5; i++)
        EXPECT_NEAR(drops[i], expected[i], (i + 1) * 1.0 / 60 + 1e-9);
}

TEST_F(ConsoleRingTest, ThousandAndFirstMessageOverwritesTheFirst)
{
    console_print("first");
    for (int i = 1; i < CONSOLE_RING_LINES; i++)
        console_print("filler");
    EXPECT_STREQ(console_ring.lines[0], "first");
    console_print("latest\n");
    EXPECT_STREQ(console_ring.lines[0], "latest\n");
    EXPECT_EQ(console_ring.next, 1);
}

TEST(InternString, EqualTextsShareOneCopy)
{
    char a[] = "Mud";
    char b[] = "Mud";
    const char *first = intern_string(a);
    EXPECT_EQ(intern_string(b), first);
    EXPECT_NE(intern_string("mud"), first);
    EXPECT_STREQ(first, "Mud");
    for (int i = 0; i < 100; i++)
        intern_string(("grow" + std::to_string(i)).c_str());
    EXPECT_EQ(intern_string("Mud"), first);
}

TEST(GraphicsVariants, DefaultEntryComesFirst)
{
    DynArray paths{nullptr, 0, 0, DYNARRAY_POINTER_SIZE};
    DynArray names{nullptr, 0, 0, DYNARRAY_POINTER_SIZE};
    list_graphics_variants(&paths, &names, "zz-no-such-prefix-");
    ASSERT_EQ(paths.count, 1);
    ASSERT_EQ(names.count, 1);
    EXPECT_EQ(dynarray_ptr_at(&paths, 0), nullptr);
    EXPECT_STREQ(static_cast<const char *>(dynarray_ptr_at(&names, 0)), "default");
    // A second call refills rather than appends.
    list_graphics_variants(&paths, &names, "zz-no-such-prefix-");
    EXPECT_EQ(names.count, 1);
}
